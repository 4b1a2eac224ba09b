#include "actuate/input/sleep.h"

#include <thread>

namespace orv::actuate {

void sleepFor(std::chrono::microseconds duration) {
    // sleep_for resumes after an interrupting signal with the time that is left.
    std::this_thread::sleep_for(duration);
}

}  // namespace orv::actuate
