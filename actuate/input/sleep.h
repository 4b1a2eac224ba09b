// The fixed waits between synthesised events. Receiving applications and the display
// server need them to see a press before its release and a move before a click; they
// are real waits that block the single command thread.
#pragma once

#include <chrono>
#include <functional>

namespace orv::actuate {

// Blocks the calling thread for (at least) the given time.
using Sleep = std::function<void(std::chrono::microseconds)>;

// The real wait: sleeps the whole time, resuming after signals.
void sleepFor(std::chrono::microseconds duration);

}  // namespace orv::actuate
