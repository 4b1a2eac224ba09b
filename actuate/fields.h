// Reading command fields. Every field has a type and a default: a field that is
// missing, null or of another JSON type yields its default and never causes an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_line.h"

namespace orv::actuate {

// Any JSON number, as a double (booleans are not numbers).
double numberField(const Json& command, std::string_view key, double fallback = 0);

// A JSON number with an integral value inside the signed 64-bit range.
std::int64_t integerField(const Json& command, std::string_view key, std::int64_t fallback = 0);

// A JSON string.
std::string textField(const Json& command, std::string_view key, std::string_view fallback = {});

}  // namespace orv::actuate
