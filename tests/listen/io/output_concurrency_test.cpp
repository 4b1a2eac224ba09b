#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listen/io/output.h"
#include "tests/listen/audio/captured_fd.h"
#include "tests/listen/io/child_output.h"

namespace orv::listen {
namespace {

TEST(OutputConcurrency, RecordsFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kRecords = 300;
    auto child = testing::runInChild([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                std::vector<std::uint8_t> frame(8000, static_cast<std::uint8_t>('a' + t));
                for (int i = 0; i < kRecords; ++i) {
                    if (i % 2 == 0) {
                        emitPcm(frame);
                    } else {
                        emit(orv::Json{{"evt", "speechStart"}, {"atMs", t * 1000 + i}});
                    }
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    });
    EXPECT_EQ(child.exitStatus, testing::kReturnedNormally);
    auto records = testing::parseRecords(child.out);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecords));
    int frames = 0;
    for (const auto& record : records) {
        if (record.pcm) {
            ++frames;
            ASSERT_EQ(record.payload.size(), 8000u);
            // A frame is one thread's bytes only.
            ASSERT_EQ(std::count(record.payload.begin(), record.payload.end(), record.payload[0]),
                      8000);
        } else {
            ASSERT_TRUE(orv::Json::accept(record.json)) << record.json;
        }
    }
    EXPECT_EQ(frames, kThreads * kRecords / 2);
}

}  // namespace
}  // namespace orv::listen
