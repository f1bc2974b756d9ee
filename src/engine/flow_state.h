#pragma once
// Values that a device flow finds out about the current device and hands on
// to the sequence that follows. They live until the next device overwrites
// them; the worker thread is their only user during a run.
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

// The one set of flow values of the process.
FlowValues& EngineFlowValues();

// The 64-byte answer buffer of the 32-bit sequence, kept for the whole run:
// a read that fails leaves the previous answer in it.
std::array<uint8_t, 64>& Sequence32AnswerBuffer();

}  // namespace zisp
