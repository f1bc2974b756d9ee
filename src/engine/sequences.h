#pragma once
// The programming sequences: what runs on a device once its flow has reached
// and identified the boot loader. Each answers true when the device was
// erased, programmed and verified and the return to user mode was sent; on
// false, `why` (when given) says where and why the device failed.
#include <array>
#include <cstdint>

#include "engine/failure_reason.h"
#include "engine/run_context.h"

namespace zisp {

bool SequenceBasic(RunContext& run, FailureReason* why = nullptr);
bool SequenceBasicEnc(RunContext& run, FailureReason* why = nullptr);
bool SequenceXtalCheck(RunContext& run, FailureReason* why = nullptr);
bool SequencePolled(RunContext& run, FailureReason* why = nullptr);
bool SequenceNoOption(RunContext& run, FailureReason* why = nullptr);
bool SequenceOptionPages(RunContext& run, FailureReason* why = nullptr);
bool SequenceOptionPages64(RunContext& run, FailureReason* why = nullptr);
bool Sequence32(RunContext& run, FailureReason* why = nullptr);

// The oscillator check: compares the X'tal bits of the device's code option
// byte 6 with those of the run's image and asks the user when they differ.
bool CheckXtalOption(RunContext& run, const uint8_t deviceOption[8]);

// The security word that the 32-bit sequence writes for a level.
uint16_t SecurityWordForLevel(int securityLevel, int familyCode);

}  // namespace zisp
