#pragma once
// Millisecond waits on the monotonic high-resolution clock. The boot loader
// needs its answer times honoured closely, so the waits spin instead of
// trusting the coarse sleep timer alone; they cost a busy processor.
#include <cstdint>

namespace zisp {

// Busy wait: returns once strictly more than ms milliseconds have passed
// since the call. Never sleeps or yields.
void SpinWait(uint32_t ms);

// The command wait of the ISP protocol: for ms >= 5 it first sleeps ms, then
// spins ms again from a fresh clock reading, so it lasts at least 2 x ms.
// Shorter waits only spin.
void PreciseWait(uint32_t ms);

}  // namespace zisp
