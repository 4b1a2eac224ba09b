#include "common/json_line.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include <unistd.h>

namespace orv {
namespace {

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, when there is one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        std::optional<unsigned> digit = hexDigit(text[i]);
        if (!digit) {
            return std::nullopt;
        }
        unit = unit * 16 + *digit;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with every escaped surrogate that is not half of a high-low pair replaced by
// the escape of U+FFFD, the replacement character; other escapes
// (an escaped backslash before "ud800" included) are copied as they are. Hosts written in
// JavaScript produce such escapes from any string cut in the middle of a pair.
std::string replaceLoneSurrogateEscapes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            result.push_back(text[i++]);
            continue;
        }
        std::optional<unsigned> unit = escapedUnit(text, i);
        if (!unit) {
            // Any other escape: both characters, so that an escaped backslash never starts one.
            result.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit)) {
            std::optional<unsigned> next = escapedUnit(text, i + 6);
            if (next && isLowSurrogate(*next)) {
                result.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
            result.append("\\ufffd");
        } else {
            result.append(text.substr(i, 6));
        }
        i += 6;
    }
    return result;
}

// Whether the text may hold an escaped surrogate: "\u" followed by d or D.
bool mayHoldSurrogateEscape(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
         at = text.find("\\u", at + 1)) {
        if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parseObject(std::string_view text) {
    // The parser validates UTF-8 inside strings; anything non-ASCII outside a string
    // is a syntax error anyway. Nesting depth is handled without recursion.
    // The parser takes a NUL byte for the end of its input, so "{...}\0garbage" would
    // pass; a raw NUL is never valid JSON, inside a string or outside.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The JSON reader refuses a lone surrogate escape outright; the command would go
    // unanswered. Such lines are rare, so only they pay for a copy.
    std::string repaired;
    if (mayHoldSurrogateEscape(text)) {
        repaired = replaceLoneSurrogateEscapes(text);
        text = repaired;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> dumpLine(const Json& value) {
    try {
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
        text.push_back('\n');
        return text;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> integralValue(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // [-2^63, 2^63): both bounds are exact doubles.
        constexpr double lower = -9223372036854775808.0;
        constexpr double upper = 9223372036854775808.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d < lower || d >= upper) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> stringField(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::string> LineReader::next() {
    for (;;) {
        auto lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        scanned_ = buffer_.size();
        if (ended_) {
            if (buffer_.empty()) {
                return std::nullopt;
            }
            // Without a line feed there is no terminator to remove.
            std::string line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            return line;
        }
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ended_ = true;
        }
    }
}

}  // namespace orv
