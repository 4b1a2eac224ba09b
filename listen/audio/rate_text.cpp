#include "listen/audio/rate_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orv::listen {

std::int64_t truncatedRate(double rate) {
    if (std::isnan(rate)) {
        return 0;
    }
    // [-2^63, 2^63): both bounds are exact doubles.
    if (rate >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rate < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rate);
}

std::string decimalRate(double rate) {
    if (std::isnan(rate)) {
        return "nan";
    }
    if (std::isinf(rate)) {
        return rate > 0 ? "inf" : "-inf";
    }
    char text[64];
    // Whole rates below 2^53 in fixed notation, everything else in the shortest form.
    auto format = std::abs(rate) < 9007199254740992.0 && rate == std::trunc(rate)
                      ? std::chars_format::fixed
                      : std::chars_format::general;
    char* end = std::to_chars(text, text + sizeof text, rate, format).ptr;
    std::string result(text, end);
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

}  // namespace orv::listen
