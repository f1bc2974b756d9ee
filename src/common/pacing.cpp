/*
 * Sleeps until kPacingSpinMicros before the deadline when that point lies after the start, then
 * spins until the clock passes the deadline, so ms 0 only spins.
 */
#include "common/pacing.h"

#include <chrono>
#include <thread>

namespace zisp {

void PacingWait(uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(ms);
  const Clock::time_point wake = deadline - std::chrono::microseconds(kPacingSpinMicros);
  if (wake > start) std::this_thread::sleep_until(wake);
  while (!(Clock::now() > deadline)) {
  }
}

}  // namespace zisp
