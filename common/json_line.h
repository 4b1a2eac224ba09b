// JSON lines: one object per line in, one compact object per line out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orv {

using Json = nlohmann::json;

// Parses `text` as one JSON value in UTF-8 and returns it when it is an object.
// Invalid JSON, invalid UTF-8, text after the value and a top level other than an
// object all give nothing. An escaped surrogate that is not half of a high-low pair
// ("\ud800" alone) reads as U+FFFD; raw bytes that are not UTF-8 are still invalid.
// Never throws.
std::optional<Json> parseObject(std::string_view text);

// Compact one-line serialisation of `value` followed by one line feed. Gives nothing
// when the value cannot be written as valid UTF-8 JSON. Never throws.
std::optional<std::string> dumpLine(const Json& value);

// The integer held by a JSON number with an integral value inside the signed 64-bit
// range (7 and 7.0 give 7); nothing for fractions, out-of-range numbers and non-numbers
// (booleans included).
std::optional<std::int64_t> integralValue(const Json& value);

// The value of `key` in `object` when it is a string; nothing otherwise.
std::optional<std::string> stringField(const Json& object, std::string_view key);

// Reads lines from a file descriptor, blocking. A line ends at a line feed; the line
// feed and one carriage return before it are removed. A last line without a line feed
// is still delivered. Read errors end the input like end of file.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line, or nothing at end of input.
    std::optional<std::string> next();

  private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

}  // namespace orv
