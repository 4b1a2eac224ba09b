#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/serial_queue.h"
#include "listen/capture/tap_output.h"
#include "listen/io/output.h"
#include "tests/listen/audio/audio_buffers.h"
#include "tests/listen/audio/captured_fd.h"

namespace orv::listen {
namespace {

// The end of a session while buffers are still arriving on the audio queue and replies
// are written from another thread: seal, drain the queue, flush. Whatever number of
// buffers got in before the seal, the output holds all of their audio exactly once, the
// last short frame and the closing "speechEnd" come after every other record of the
// session, and every record is whole.
TEST(TapOutputConcurrency, SealDrainFlushClosesTheSessionAfterItsLastBuffer) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto output = std::make_shared<TapOutput>();
        testing::CapturedFd out(1);
        testing::CapturedFd err(2);
        std::atomic<bool> replying = true;
        std::thread replies([&] {
            while (replying) {
                emit(orv::Json{{"ok", true}, {"id", "r"}});
            }
        });
        {
            SerialQueue audio("audio");
            for (int b = 0; b < 40; ++b) {
                audio.async([output] {
                    output->didOutputSampleBuffer(
                        testing::monoBuffer(16000, std::vector<float>(1000, 0.5f)),
                        StreamOutputType::audio);
                });
                if (b == 4) {
                    audio.sync([] {});  // at least five buffers are in before the race
                }
                if (b == 10 + attempt) {
                    output->seal();
                    audio.sync([] {});
                    output->flush();
                }
            }
        }
        replying = false;
        replies.join();
        err.finish();
        auto records = testing::parseRecords(out.finish());

        std::size_t pcmBytes = 0;
        std::vector<std::string> session;  // the session's records, replies left out
        for (const auto& record : records) {
            ASSERT_NE(record.json, "<malformed>");
            if (record.pcm) {
                pcmBytes += record.payload.size();
                session.push_back("AUD " + std::to_string(record.payload.size()));
            } else if (record.json.find("\"evt\"") != std::string::npos) {
                session.push_back(record.json);
            }
        }
        // Every buffer gives 1000 samples, 2000 bytes; a whole number of buffers went out.
        ASSERT_EQ(pcmBytes % 2000, 0u);
        const std::size_t buffers = pcmBytes / 2000;
        ASSERT_GE(buffers, 5u);
        const std::size_t rest = pcmBytes % 8000;
        const std::string end = orv::Json{
            {"evt", "speechEnd"},
            {"atMs", static_cast<std::int64_t>(buffers) * 1000 * 1000 /
                         16000}}.dump();
        ASSERT_GE(session.size(), 2u);
        EXPECT_EQ(session.front(), orv::Json({{"evt", "speechStart"}, {"atMs", 0}}).dump());
        EXPECT_EQ(session.back(), end);
        if (rest != 0) {
            EXPECT_EQ(session[session.size() - 2], "AUD " + std::to_string(rest));
        }
    }
}

}  // namespace
}  // namespace orv::listen
