// The check that the orv-listen test drivers make of each stream they read: a whole
// well-formed stream passes, and so does one cut off inside its last record; every other
// fault is reported at its byte.
#include "tests/tools/accepted_stream.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/tools/stream_bytes.h"

namespace orv::inspect {
namespace {

using namespace testing;

const std::string kReply = line(R"({"id":1,"ok":true})");
const std::string kStart = line(R"({"atMs":0,"evt":"speechStart"})");
const std::string kStream = kReply + kStart + frame(payload(8000)) + frame(payload(2000)) +
                            line(R"({"atMs":312,"evt":"speechEnd"})");

TEST(AcceptedStream, AcceptsAWholeStreamOrOneCutInsideItsLastRecord) {
    EXPECT_FALSE(orv::testing::unacceptedStreamFault(""));
    EXPECT_FALSE(orv::testing::unacceptedStreamFault(kStream));
    // Cut inside a JSON line, a frame header and a frame's payload.
    const std::size_t firstFrame = kReply.size() + kStart.size();
    for (std::size_t cut : {std::size_t{5}, kReply.size() + 3, firstFrame + 6,
                            firstFrame + 9 + 4000, kStream.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(orv::testing::unacceptedStreamFault(kStream.substr(0, cut)));
    }
}

TEST(AcceptedStream, RejectsEveryOtherFaultAtItsByte) {
    struct Case {
        const char* name;
        std::string stream;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"stray byte", kStream + "x", kStream.size()},
        {"cut JSON line already wrong", kStream + R"({"ok":x)", kStream.size() + 6},
        {"cut frame header already wrong", kStream + "AUX 8", kStream.size() + 2},
        {"speech end without a start", line(R"({"atMs":50,"evt":"speechEnd"})"), 0},
        {"frame after the short frame", kStream + frame(payload(8000)), kStream.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = orv::testing::unacceptedStreamFault(c.stream);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->offset, c.offset) << fault->message;
    }
    EXPECT_NONFATAL_FAILURE(orv::testing::expectAcceptedStream(kStream + "x", "a test"),
                            "rejects the standard output of a test");
}

}  // namespace
}  // namespace orv::inspect
