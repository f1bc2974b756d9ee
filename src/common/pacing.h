#pragma once
// The pacing waits of a programming run (the worker, the device flows, the
// sequences and the boot-mode entry). Each lasts at least the requested time,
// like a busy wait, but sleeps through most of it and spins only the last
// stretch: a run then costs a fraction of a processor, and on a busy machine
// the scheduler wakes the sleeping worker promptly instead of preempting a
// spinning one that has used up its share, so the waits end on time.
#include <cstdint>

namespace zisp {

// Spin stretch before the deadline; covers the wake-up latency of a sleep.
inline constexpr uint32_t kPacingSpinMicros = 250;

// Returns once strictly more than ms milliseconds have passed since the call;
// 0 returns as soon as the clock has advanced.
void PacingWait(uint32_t ms);

}  // namespace zisp
