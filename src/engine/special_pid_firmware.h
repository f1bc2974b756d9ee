#pragma once
// The firmware of a special VID/PID entry of a package, loaded once the
// device look-up found the device the entry names.
#include <cstdint>
#include <optional>
#include <string>

#include "common/user_notice.h"
#include "engine/special_pid_entry.h"

namespace zisp {

struct FirmwareImage;

// What loading a special entry's firmware gave.
struct SpecialFirmware {
  bool loaded = false;
  // The entry's chip: the chip of the run from now on, loaded or not.
  std::string chipName;
  // The code-security level of a HEX or BIN entry for a 32-bit chip, which
  // replaces the window's; nothing for the others.
  std::optional<int32_t> codeSecurity;
  // Why the firmware was not loaded: a message box to show.
  std::optional<UserNotice> refusal;
};

// Loads the firmware of the special entry that matched the attached device.
// Types "KX6" and "HEX" (letter case ignored) load into image.code's
// CodeBuffer8 / CodeBuffer32; "BIN" loads a raw image for a 32-bit chip. Any other type,
// or "BIN" for an 8-bit chip, loads nothing and is refused, so that a run
// never programs whatever a buffer held before. On failure
// image.m_bImagePresent is cleared and the refusal says why.
SpecialFirmware LoadSpecialPidFirmware(const SpecialPidEntry& entry, FirmwareImage& image);

}  // namespace zisp
