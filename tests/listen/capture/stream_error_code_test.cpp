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
        {CAPTURE_ERROR_DOMAIN, -3801, "PERMISSION_DENIED"},
        {CAPTURE_ERROR_DOMAIN, -3803, "PERMISSION_DENIED"},
        {CAPTURE_ERROR_DOMAIN, -3804, "SOURCE_GONE"},
        {CAPTURE_ERROR_DOMAIN, -3805, "SOURCE_GONE"},
        {CAPTURE_ERROR_DOMAIN, -3806, "SOURCE_GONE"},
        {CAPTURE_ERROR_DOMAIN, -3815, "SOURCE_GONE"},
        {CAPTURE_ERROR_DOMAIN, -3817, "USER_STOPPED"},
        {CAPTURE_ERROR_DOMAIN, -3818, "AUDIO_CAPTURE_FAILED"},
        {CAPTURE_ERROR_DOMAIN, -3819, "AUDIO_CAPTURE_FAILED"},
        {CAPTURE_ERROR_DOMAIN, -3802, "STREAM_FAILED"},
        {CAPTURE_ERROR_DOMAIN, -3816, "STREAM_FAILED"},
        {CAPTURE_ERROR_DOMAIN, -3821, "STREAM_FAILED"},
        {CAPTURE_ERROR_DOMAIN, -3800, "STREAM_FAILED"},
        {CAPTURE_ERROR_DOMAIN, 0, "STREAM_FAILED"},
        {CAPTURE_ERROR_DOMAIN, 3801, "STREAM_FAILED"},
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
