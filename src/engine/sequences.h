#pragma once
// The programming sequences: what runs on a device once its flow has reached
// and identified the boot loader. Each answers true when the device was
// erased, programmed and verified and the return to user mode was sent; on
// false, `why` (when given) says where and why the device failed.
#include <array>
#include <cstdint>

#include "engine/failure_reason.h"
#include "engine/programming_job.h"

namespace zisp {

bool SequenceBasic(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequenceBasicEnc(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequenceXtalCheck(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequencePolled(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequenceNoOption(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequenceOptionPages(ProgrammingJob& job, FailureReason* why = nullptr);
bool SequenceOptionPages64(ProgrammingJob& job, FailureReason* why = nullptr);
bool Sequence32(ProgrammingJob& job, FailureReason* why = nullptr);

// The oscillator check: compares the X'tal bits of the device's code option
// byte 6 with those of the image and asks the user when they differ.
bool CheckXtalOption(ProgrammingJob& job, const uint8_t deviceOption[8], int familyCode);

// The security word that the 32-bit sequence writes for a level.
uint16_t SecurityWordForLevel(int securityLevel, int familyCode);

// The 512-byte option page written by SequenceOptionPages: a fixed part
// (offsets 0..1EF) compiled in from a data file, and a tail that is rebuilt
// for every device.
inline constexpr int kOptionPageSize = 512;
inline constexpr int kOptionPageFixedSize = 0x1F0;
std::array<uint8_t, kOptionPageSize>& optionPageImage();
// The compiled-in fixed part.
const std::array<uint8_t, kOptionPageFixedSize>& OptionPageFixedContent();

}  // namespace zisp
