#include "listen/io/config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <locale.h>

#include "listen/io/output.h"

namespace orv::listen {

namespace {

bool isLeadingWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value as a diagnostic shows it: printable ASCII as it is, other bytes as \xNN, at
// most 64 bytes of it, so that the line stays one line of UTF-8 whatever the value holds.
std::string shownValue(const char* value) {
    constexpr std::size_t SHOWN = 64;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string shown;
    std::size_t length = std::strlen(value);
    for (std::size_t i = 0; i < length && i < SHOWN; ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            shown.push_back(static_cast<char>(byte));
        } else {
            shown.append("\\x").push_back(HEX[byte >> 4]);
            shown.push_back(HEX[byte & 0xf]);
        }
    }
    if (length > SHOWN) {
        shown.append("...");
    }
    return shown;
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
    // Switched for this thread only, and back: strtof_l is not declared everywhere.
    const locale_t previous = uselocale(posix);
    char* end = nullptr;
    float parsed = std::strtof(value, &end);
    uselocale(previous);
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

std::optional<std::string> rmsThresholdDiagnostic(const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    const std::string named = "ORV_TAP_RMS=" + shownValue(value);
    const std::optional<float> threshold = parseRmsThreshold(value);
    if (!threshold) {
        return named + " is not a number; the gate uses the default threshold 0.01";
    }
    if (std::isnan(*threshold)) {
        return named + " is not a number (NaN); no window reaches it, so the gate never opens";
    }
    if (*threshold <= 0.0f) {
        return named + " is not positive; every window counts as loud, so the gate never closes";
    }
    if (*threshold >= 1.0f) {
        return named +
               " is not below full scale (1); no window of real audio reaches it, so the gate "
               "never opens";
    }
    return std::nullopt;
}

std::optional<std::string> captureRateDiagnostic(const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    const std::string named = "ORV_TAP_CAPTURE_RATE=" + shownValue(value);
    const std::optional<std::int64_t> rate = parseCaptureRate(value);
    if (!rate) {
        return named + " is not a decimal integer; the capture asks for the default rate 16000";
    }
    if (*rate <= 0) {
        return named + " is not positive; the capture asks for no rate and takes the graph's";
    }
    return std::nullopt;
}

Configuration loadConfiguration() {
    const char* rms = std::getenv("ORV_TAP_RMS");
    const char* rate = std::getenv("ORV_TAP_CAPTURE_RATE");
    Configuration configuration;
    configuration.rmsThreshold = parseRmsThreshold(rms).value_or(DEFAULT_RMS_THRESHOLD);
    configuration.captureRate = parseCaptureRate(rate).value_or(SAMPLE_RATE);
    for (const std::optional<std::string>& diagnostic :
         {rmsThresholdDiagnostic(rms), captureRateDiagnostic(rate)}) {
        if (diagnostic) {
            log(*diagnostic);
        }
    }
    return configuration;
}

}  // namespace orv::listen
