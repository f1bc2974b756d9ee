#pragma once
// What the engine shares about reporting: the control-state byte layout, the
// stage names and the test of an ISP command result.
#include <cstdint>
#include <string>
#include <string_view>

namespace zisp {

// Control-state byte (m_byUiFlags and its saved copy).
inline constexpr uint8_t UI_FLAG_STAGE_MASK = 0x03;     // bits 0-1: stage index
inline constexpr uint8_t UI_FLAG_IMAGE_PRESENT = 0x08;  // rolling-code controls may be enabled
inline constexpr uint8_t UI_FLAG_LOAD_FILE = 0x10;      // Load File button
inline constexpr uint8_t UI_FLAG_PASSWORD = 0x20;       // password edit
inline constexpr uint8_t UI_FLAG_DEVICE_TYPE = 0x40;    // device-type radio buttons
inline constexpr uint8_t UI_FLAG_VID_PID = 0x80;        // VID and PID edits
// A freshly opened window: stage "ISP Program", every input enabled, no image.
inline constexpr uint8_t UI_FLAGS_INITIAL = 0xF2;

enum Stage : uint8_t {
  STAGE_CHIP_ERASING = 0,
  STAGE_PROGRAMMING = 1,
  STAGE_ISP_PROGRAM = 2,
  STAGE_DATA_VERIFYING = 3,
};

// Name of a stage after reduction to its low three bits: the text for 0..3,
// nullptr for 4..7 (a status text that is left as it was).
const char* StageName(int stage);

// The byte with its stage bits replaced by the low two bits of stage.
constexpr uint8_t WithStage(uint8_t flags, int stage) {
  return static_cast<uint8_t>((flags & ~UI_FLAG_STAGE_MASK) | (stage & UI_FLAG_STAGE_MASK));
}

// Label put in front of a command's name in the trace line of a failure;
// codes outside 0..5 get "Command Result <code>:".
std::string CommandResultLabel(int code);

// The trace line of a failed command: label, name string, " Failed!!".
std::string ComposeCommandFailure(int code, std::string_view nameString);

// True only for RETURN_OK (5). Any other code, including codes outside 0..5,
// is false and has its failure line traced.
bool CheckCommandResult(int code, std::string_view nameString);

}  // namespace zisp
