// How rates appear in diagnostics.
#pragma once

#include <cstdint>
#include <string>

namespace orv::listen {

// The rate truncated toward zero to an integer; NaN gives 0 and rates beyond the signed
// 64-bit range give its nearest end.
std::int64_t truncatedRate(double rate);

// The shortest decimal text that reads back to `rate`, with at least one digit after the
// point: 44100 gives "44100.0", 44100.5 gives "44100.5".
std::string decimalRate(double rate);

}  // namespace orv::listen
