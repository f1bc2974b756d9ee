/*
 * Implements both waits on steady_clock; each ends in an empty loop that re-reads the clock.
 */
#include "common/wait.h"

#include <chrono>
#include <thread>

namespace zisp {
namespace {

using Clock = std::chrono::steady_clock;
static_assert(Clock::is_steady, "waits need a monotonic clock");

}  // namespace

void SpinWait(uint32_t ms) {
  const Clock::time_point target = Clock::now() + std::chrono::milliseconds(ms);
  while (!(Clock::now() > target)) {
  }
}

void PreciseWait(uint32_t ms) {
  if (ms >= 5) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const Clock::time_point start = Clock::now();
  const Clock::duration span = std::chrono::milliseconds(ms);
  // Ends once elapsed time reaches span. With ms 10 the sleep plus the spin give at least 20 ms;
  // with ms 0 it returns at once.
  while (Clock::now() - start < span) {
  }
}

}  // namespace zisp
