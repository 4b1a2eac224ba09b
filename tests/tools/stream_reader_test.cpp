// The inspector's reading of a stream: which streams it refuses, at which byte, and what
// it takes from the streams it accepts.
#include <gtest/gtest.h>

#include "tests/tools/stream_bytes.h"
#include "tools/inspector/inspection.h"
#include "tools/inspector/wav_writer.h"

namespace orv::inspect {
namespace {

using namespace testing;

const std::string kFull = frame(payload(8000, 1));
const std::string kReply = line(R"({"ok":true,"id":1})");

struct Malformed {
    const char* name;
    std::string prefix;  // well formed on its own
    std::string rest;    // the fault lies at prefix.size() + faultInRest
    std::size_t faultInRest;
    const char* messagePart;
};

std::vector<Malformed> malformedStreams() {
    const std::string shortFrame = frame(payload(4000, 2));
    return {
        // Frame headers.
        {"letter in the length", kFull, "AUD 80a0\n", 6, "line feed"},
        {"wrong magic", kReply, "AUX 8000\n", 2, "\"AUD \""},
        {"lower-case magic", kReply, "AUd 8000\n", 2, "\"AUD \""},
        {"leading zero", kFull, "AUD 08000\n" + payload(8000), 4, "leading zero"},
        {"zero length", kFull, "AUD 0\n", 4, "empty frame"},
        {"sign", kFull, "AUD +8000\n", 4, "decimal digits"},
        {"no digits", kFull, "AUD \n", 4, "decimal digits"},
        {"length above a full frame", kFull, "AUD 8002\n" + payload(8002), 4, "above 8000"},
        {"many digits", kFull, "AUD 123456789\n", 4, "above 8000"},
        {"odd length", kFull, "AUD 7\n1234567", 4, "odd frame length 7"},
        {"space after the length", kFull, "AUD 8000 \n", 8, "line feed"},
        {"carriage return after the length", kFull, "AUD 8000\r\n", 8, "line feed"},
        {"stream ends in a header", kFull, "AUD 80", 6, "inside a frame header"},
        {"stream ends after the magic", kFull, "AU", 2, "inside a frame header"},
        {"truncated payload", kReply, "AUD 8000\n" + payload(5000), 9 + 5000, "5000 of 8000 bytes"},
        // Frame sizes.
        {"short frame in the middle", kFull + shortFrame, kFull, 0, "after the short frame"},
        {"short frame, then speech starts", kFull + shortFrame,
         line(R"({"evt":"speechStart","atMs":300})"), 0, "after the capture's last frame"},
        // Record starts.
        {"blank line", kReply, "\n" + kReply, 0, "byte 0x0a"},
        {"JSON array", kReply, line("[1,2]"), 0, "byte 0x5b"},
        {"stray byte between frames", kFull, "x" + kFull, 0, "byte 0x78"},
        {"payload longer than announced", kReply,
         "AUD 8\n12345678"
         "9" +
             kReply,
         14, "byte 0x39"},
        // JSON lines.
        {"invalid literal", kFull, line(R"({"ok":tru})"), 9, "not valid JSON"},
        {"missing value", kFull, line(R"({"ok":})"), 6, "not valid JSON"},
        {"text after the object", kFull, line(R"({"ok":true}x)"), 11, "not valid JSON"},
        {"two objects on a line", kFull, line(R"({"ok":true}{"ok":true})"), 11, "not valid JSON"},
        {"white space", kFull, line(R"({"ok": true})"), 6, "compact"},
        {"carriage return before the line feed", kFull, "{\"ok\":true}\r\n", 11, "compact"},
        {"raw line feed inside a string", kFull, "{\"ok\":false,\"error\":\"A\nB\"}\n", 22,
         "not valid JSON"},
        {"invalid UTF-8 in a string", kFull, "{\"ok\":false,\"error\":\"\xC3\x28\"}\n", 22,
         "not valid JSON"},
        {"stream ends before the line feed", kFull, R"({"ok":true})", 11, "line feed"},
        {"stream ends inside the object", kFull, R"({"ok":tr)", 8, "inside a JSON line"},
        // Messages.
        {"neither reply nor event", kReply, line(R"({"id":2})"), 0, "a reply"},
        {"reply and event at once", kReply, line(R"({"ok":true,"evt":"speechEnd"})"), 0,
         "not both"},
        {"ok not a boolean", kReply, line(R"({"ok":1})"), 0, "boolean"},
        {"failure without a code", kReply, line(R"({"ok":false,"id":3})"), 0, "\"error\""},
        {"unknown event", kReply, line(R"({"evt":"speechPause","atMs":0})"), 0, "unknown event"},
        {"speech time missing", kReply, line(R"({"evt":"speechStart"})"), 0, "integer"},
        {"speech time fractional", kReply, line(R"({"evt":"speechStart","atMs":1.5})"), 0,
         "integer"},
        {"speech time negative", kReply, line(R"({"evt":"speechStart","atMs":-50})"), 0, "integer"},
        {"start off a window boundary", kReply, line(R"({"evt":"speechStart","atMs":120})"), 0,
         "50 ms window"},
        {"end without a start", kFull, line(R"({"evt":"speechEnd","atMs":200})"), 0,
         "without an open"},
        {"two starts", line(R"({"evt":"speechStart","atMs":0})"),
         line(R"({"evt":"speechStart","atMs":50})"), 0, "while a speech segment is open"},
        {"end before its start", line(R"({"evt":"speechStart","atMs":500})"),
         line(R"({"evt":"speechEnd","atMs":500})"), 0, "not after its"},
        {"start before the previous end",
         line(R"({"evt":"speechStart","atMs":0})") + line(R"({"evt":"speechEnd","atMs":900})"),
         line(R"({"evt":"speechStart","atMs":850})"), 0, "before the previous"},
        {"stopped inside a segment", line(R"({"evt":"speechStart","atMs":0})") + kFull,
         line(R"({"evt":"streamStopped","error":"SOURCE_GONE"})"), 0, "segment is open"},
        {"stopped without a code", kFull, line(R"({"evt":"streamStopped"})"), 0, "\"error\""},
    };
}

TEST(StreamReader, NamesTheFirstBadByteOfAMalformedStream) {
    for (const Malformed& c : malformedStreams()) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.prefix + c.rest;
        const std::uint64_t expected = c.prefix.size() + c.faultInRest;

        Inspection whole = inspectBytes(asBytes(stream), DEFAULT_RMS_THRESHOLD);
        ASSERT_TRUE(whole.error);
        EXPECT_EQ(whole.error->offset, expected);
        EXPECT_NE(whole.error->message.find(c.messagePart), std::string::npos)
            << whole.error->message;

        // Fed one byte at a time, the reader finds the same fault.
        StreamReader reader;
        for (char byte : stream) {
            if (!reader.feed(asBytes(std::string(1, byte)))) {
                break;
            }
        }
        auto error = reader.finish();
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, *whole.error);

        // The prefix on its own is accepted, so the fault is not earlier.
        EXPECT_FALSE(inspectBytes(asBytes(c.prefix), DEFAULT_RMS_THRESHOLD).error);
    }
}

TEST(StreamReader, KeepsTheRecordsBeforeTheFault) {
    const std::string stream =
        kReply + line(R"({"evt":"speechStart","atMs":0})") + kFull + "AUD 8000\n" + payload(10);
    Inspection inspection = inspectBytes(asBytes(stream), DEFAULT_RMS_THRESHOLD);
    ASSERT_TRUE(inspection.error);
    EXPECT_EQ(inspection.error->offset, stream.size());
    EXPECT_EQ(inspection.content.fullFrames, 1u);
    EXPECT_EQ(inspection.content.samples.size(), 4000u);
    EXPECT_EQ(inspection.content.messages.size(), 2u);
    // The segment the stream left open runs to the end of the audio that arrived.
    ASSERT_EQ(inspection.content.segments.size(), 1u);
    EXPECT_EQ(inspection.content.segments[0], (SpeechSegment{0, 250, 0, false}));
}

// Two captures as a host may see them: the first one ends by itself, the second one is
// stopped while speech is under way, so its closing "speechEnd" follows the short frame.
std::string wellFormedStream(std::string* pcm) {
    const std::string p1 = payload(8000, 1), p2 = payload(2000, 2), p3 = payload(8000, 3),
                      p4 = payload(8000, 4), p5 = payload(1234 * 2, 5);
    *pcm = p1 + p2 + p3 + p4 + p5;
    return line(R"({"ok":true,"permission":"granted","id":1})") + line(R"({"ok":true,"id":2})") +
           line(R"({"evt":"speechStart","atMs":0})") + frame(p1) +
           line(R"({"evt":"speechEnd","atMs":150})") + frame(p2) +
           line(R"({"evt":"streamStopped","error":"SOURCE_GONE"})") +
           line(R"({"ok":false,"error":"APP_NOT_RUNNING","detail":"x","id":3})") +
           line(R"({"ok":true,"id":4})") + frame(p3) + line(R"({"evt":"speechStart","atMs":400})") +
           frame(p4) + frame(p5) + line(R"({"evt":"speechEnd","atMs":577})") +
           line(R"({"ok":true,"id":5})");
}

TEST(StreamReader, AcceptsAWellFormedStreamAndWritesItsAudioAsWav) {
    std::string pcm;
    const std::string stream = wellFormedStream(&pcm);
    Inspection inspection = inspectBytes(asBytes(stream), DEFAULT_RMS_THRESHOLD);
    ASSERT_FALSE(inspection.error) << inspection.error->offset << ": " << inspection.error->message;

    const StreamContent& c = inspection.content;
    EXPECT_EQ(c.bytes, stream.size());
    EXPECT_EQ(c.fullFrames, 3u);
    EXPECT_EQ(c.shortFrames, 2u);
    EXPECT_EQ(c.replies, 5u);
    EXPECT_EQ(c.events, 5u);
    ASSERT_EQ(c.captures.size(), 2u);
    EXPECT_EQ(c.captures[0].sampleCount, 5000);
    EXPECT_EQ(c.captures[0].stoppedWith, "SOURCE_GONE");
    EXPECT_EQ(c.captures[1].firstSample, 5000);
    EXPECT_EQ(c.captures[1].sampleCount, 4000 + 4000 + 1234);
    EXPECT_FALSE(c.captures[1].stoppedWith);
    EXPECT_EQ(c.segments, (std::vector<SpeechSegment>{{0, 150, 0, true}, {400, 577, 1, true}}));
    // Each message knows how much of its capture's audio came before it.
    ASSERT_EQ(c.messages.size(), 10u);
    EXPECT_EQ(c.messages[3].object["evt"], "speechEnd");
    EXPECT_EQ(c.messages[3].audioMs, 250);
    EXPECT_EQ(c.messages[8].object["evt"], "speechEnd");
    EXPECT_EQ(c.messages[8].capture, 1u);
    EXPECT_EQ(c.messages[8].audioMs, 577);
    EXPECT_EQ(c.messages[8].offset, stream.rfind(R"({"evt":"speechEnd")"));

    // The WAV file: the canonical 44-byte header, then the payloads end to end.
    const auto n = static_cast<std::uint32_t>(pcm.size());
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char(v >> 24)};
    };
    const std::string expectedWav = "RIFF" + le32(36 + n) + "WAVE" + "fmt " + le32(16) +
                                    std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
                                    std::string("\x02\x00\x10\x00", 4) + "data" + le32(n) + pcm;
    std::vector<std::uint8_t> wav = encodeWav(c.samples, 16000);
    EXPECT_EQ(std::string(wav.begin(), wav.end()), expectedWav);
}

TEST(StreamReader, ReadsTheSameInAnyChunking) {
    std::string pcm;
    const std::string stream = wellFormedStream(&pcm);
    for (std::size_t chunk : {1u, 2u, 9u, 8009u, 4096u}) {
        SCOPED_TRACE(chunk);
        StreamReader reader;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(reader.feed(asBytes(stream.substr(at, chunk))));
        }
        ASSERT_FALSE(reader.finish());
        const StreamContent& c = reader.content();
        EXPECT_EQ(pcmBytes(c.samples), pcm);
        EXPECT_EQ(c.messages.size(), 10u);
        EXPECT_EQ(c.segments.size(), 2u);
        EXPECT_EQ(c.bytes, stream.size());
    }
}

TEST(StreamReader, AcceptsAnEmptyStreamAndAStreamWithoutAudio) {
    EXPECT_FALSE(inspectBytes({}, DEFAULT_RMS_THRESHOLD).error);
    Inspection replies = inspectBytes(
        asBytes(line(R"({"ok":true,"permission":"denied","id":1})") + line(R"({"ok":true})")),
        DEFAULT_RMS_THRESHOLD);
    EXPECT_FALSE(replies.error);
    EXPECT_EQ(replies.content.replies, 2u);
    EXPECT_TRUE(replies.content.samples.empty());
}

// A reply echoes what the host sent: an unknown command name or an application that is
// not running comes back whole in "detail", however long it is.
TEST(StreamReader, AcceptsAReplyLineOfAnyLength) {
    const std::string name(10 << 20, 'x');
    const std::string stream =
        line(R"({"ok":true,"id":1})") +
        line(R"({"detail":")" + name + R"(","error":"UNKNOWN_CMD","id":2,"ok":false})") +
        line(R"({"ok":true,"id":3})");
    for (std::size_t chunk : {stream.size(), std::size_t{65536}}) {
        SCOPED_TRACE(chunk);
        StreamReader reader;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            ASSERT_TRUE(reader.feed(asBytes(stream.substr(at, chunk))))
                << reader.finish()->offset << ": " << reader.finish()->message;
        }
        ASSERT_FALSE(reader.finish());
        const StreamContent& c = reader.content();
        ASSERT_EQ(c.messages.size(), 3u);
        EXPECT_EQ(c.messages[1].object["detail"], name);
        EXPECT_EQ(c.bytes, stream.size());
    }
}

}  // namespace
}  // namespace orv::inspect
