#pragma once
// Values that a device flow finds out about the current device and hands on
// to the sequence that follows. Each run keeps its own (RunContext); they live
// until the run's next device overwrites them.
#include <array>
#include <cstdint>

#include "image/chip_catalogue.h"  // SequenceId

namespace zisp {

const char* SequenceName(SequenceId id);

struct FlowValues {
  std::array<uint8_t, 4> deviceVersion{};     // D0..D3 as the boot loader answered
  std::array<uint8_t, 4> deviceOptionWord{};  // w0..w3, 32-bit families only
  uint32_t imageVersion = 0;                  // F0 (lowest) .. F3
  uint16_t securityWord = 0;
  bool securityWriteNeeded = true;
  // The sequence the last flow chose, None when it stopped before choosing.
  SequenceId chosenSequence = SequenceId::None;
  // The device has taken image data (it may hold the rolling code now), set
  // by the sequences once their first data report went out, whatever follows.
  bool imageDataSent = false;
};

// The 512-byte option page written by SequenceOptionPages: a fixed part
// (offsets 0..1EF) compiled in from a data file, and a tail that is rebuilt
// for every device.
inline constexpr int kOptionPageSize = 512;
inline constexpr int kOptionPageFixedSize = 0x1F0;
// The compiled-in fixed part.
const std::array<uint8_t, kOptionPageFixedSize>& OptionPageFixedContent();

}  // namespace zisp
