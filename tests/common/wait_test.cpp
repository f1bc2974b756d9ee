#include "common/wait.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/pacing.h"

namespace zisp {
namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
Clock::duration Measure(F&& f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

TEST(Waits, SpinWaitLastsAtLeastTheRequestedTime) {
  for (uint32_t ms : {0u, 1u, 3u, 12u}) {
    const auto took = Measure([ms] { SpinWait(ms); });
    if (ms == 0) {
      EXPECT_GT(took, Clock::duration::zero());  // returns once the clock has moved on
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(ms)) << ms;
    }
  }
}

TEST(Waits, PreciseWaitSleepsThenSpinsAgainFromFiveMilliseconds) {
  // Below 5 ms only the spin; from 5 ms the sleep and the spin each take ms.
  const struct {
    uint32_t ms;
    int atLeastMs;
  } cases[] = {{0, 0}, {1, 1}, {4, 4}, {5, 10}, {10, 20}, {50, 100}};
  for (const auto& c : cases) {
    const auto took = Measure([&] { PreciseWait(c.ms); });
    EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs)) << c.ms;
  }
}

TEST(Waits, PacingWaitLastsStrictlyLongerThanTheRequestedTime) {
  for (uint32_t ms : {0u, 1u, 3u, 20u}) {
    const auto took = Measure([ms] { PacingWait(ms); });
    EXPECT_GT(took, std::chrono::milliseconds(ms)) << ms << " ms";
  }
}

}  // namespace
}  // namespace zisp
