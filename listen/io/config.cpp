#include "listen/io/config.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <locale.h>

namespace orv::listen {

float RMS_THRESHOLD = 0.01f;
std::int64_t CAPTURE_RATE = SAMPLE_RATE;

namespace {

bool isLeadingWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<float> parseRmsThreshold(const char* value) {
    if (value == nullptr || value[0] == '\0' || isLeadingWhiteSpace(value[0])) {
        return std::nullopt;
    }
    // The POSIX locale, whatever the process locale is: the decimal point is '.'.
    static const locale_t posix = newlocale(LC_ALL_MASK, "POSIX", locale_t{});
    if (posix == locale_t{}) {
        return std::nullopt;
    }
    char* end = nullptr;
    float parsed = strtof_l(value, &end, posix);
    // Overflow and underflow still read a whole number (an infinity, a tiny value or
    // zero), so errno is not looked at.
    if (end == value || *end != '\0') {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::int64_t> parseCaptureRate(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::size_t length = std::strlen(value);
    const char* digits = value;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    const char* end = value + length;
    if (digits == end) {
        return std::nullopt;
    }
    for (const char* p = digits; p != end; ++p) {
        if (!isDigit(*p)) {
            return std::nullopt;
        }
    }
    // from_chars takes '-' but not '+'; it reports values beyond the range.
    const char* first = value[0] == '+' ? digits : value;
    std::int64_t parsed = 0;
    auto [ptr, error] = std::from_chars(first, end, parsed);
    if (error != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return parsed;
}

void loadConfiguration() {
    RMS_THRESHOLD = parseRmsThreshold(std::getenv("ORV_TAP_RMS")).value_or(0.01f);
    CAPTURE_RATE = parseCaptureRate(std::getenv("ORV_TAP_CAPTURE_RATE")).value_or(SAMPLE_RATE);
}

}  // namespace orv::listen
