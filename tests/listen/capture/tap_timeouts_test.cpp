#include <chrono>

#include <gtest/gtest.h>

#include "listen/capture/tap.h"

namespace orv::listen {
namespace {

using namespace std::chrono_literals;

// Every test shortens the waits; the program runs with these.
TEST(TapTimeouts, DefaultsAreTheProgramsBoundedWaitsAndLivenessPeriod) {
    TapTimeouts timeouts;
    EXPECT_EQ(timeouts.contentQuery, 20s);
    EXPECT_EQ(timeouts.captureStart, 15s);
    EXPECT_EQ(timeouts.captureStop, 5s);
    EXPECT_EQ(timeouts.livenessPeriod, 5s);
}

}  // namespace
}  // namespace orv::listen
