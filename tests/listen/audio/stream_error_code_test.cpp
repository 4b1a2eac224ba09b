#include "listen/capture/stream_error_code.h"

#include <gtest/gtest.h>

namespace orv::listen {
namespace {

TEST(StreamErrorCode, ClassifiesTheCaptureDomainsCodesAndEverythingElseAsFailed) {
    struct Case {
        const char* domain;
        std::int64_t code;
        const char* expected;
    };
    const Case cases[] = {
        {kCaptureErrorDomain, -3801, "PERMISSION_DENIED"},
        {kCaptureErrorDomain, -3803, "PERMISSION_DENIED"},
        {kCaptureErrorDomain, -3804, "SOURCE_GONE"},
        {kCaptureErrorDomain, -3805, "SOURCE_GONE"},
        {kCaptureErrorDomain, -3806, "SOURCE_GONE"},
        {kCaptureErrorDomain, -3815, "SOURCE_GONE"},
        {kCaptureErrorDomain, -3817, "USER_STOPPED"},
        {kCaptureErrorDomain, -3818, "AUDIO_CAPTURE_FAILED"},
        {kCaptureErrorDomain, -3819, "AUDIO_CAPTURE_FAILED"},
        {kCaptureErrorDomain, -3802, "STREAM_FAILED"},
        {kCaptureErrorDomain, -3816, "STREAM_FAILED"},
        {kCaptureErrorDomain, -3821, "STREAM_FAILED"},
        {kCaptureErrorDomain, -3800, "STREAM_FAILED"},
        {kCaptureErrorDomain, 0, "STREAM_FAILED"},
        {kCaptureErrorDomain, 3801, "STREAM_FAILED"},
        {"PipeWire", -3801, "STREAM_FAILED"},
        {"PipeWire", -32, "STREAM_FAILED"},
        {"", -3817, "STREAM_FAILED"},
        {"scstreamerrordomain", -3817, "STREAM_FAILED"},
    };
    for (const Case& c : cases) {
        PlatformError error{c.domain, c.code, "description", "full"};
        EXPECT_EQ(streamErrorCode(error), c.expected) << c.domain << " " << c.code;
    }
}

}  // namespace
}  // namespace orv::listen
