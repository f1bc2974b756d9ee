#pragma once
// The firmware of a special VID/PID entry of a package, loaded once the
// device look-up found the device the entry names.
#include <functional>
#include <string>

#include "engine/dialog_state.h"
#include "engine/special_pid_entry.h"

namespace zisp {

struct FirmwareImage;

// Shows a message box with an OK button and waits until it is closed. An
// empty caption means the application's own title.
using ShowMessageFn = std::function<void(const std::string& text, const std::string& caption)>;

// Loads the firmware of the special entry that matched the attached device
// and makes the entry's chip the dialog's chip. Types "KX6" and "HEX"
// (letter case ignored) load into CodeBuffer8 / CodeBuffer32; "BIN" loads a raw
// image for a 32-bit chip. Any other type, or "BIN" for an 8-bit chip, loads
// nothing and is refused, so that a run never programs whatever a buffer held
// before. On failure the message is shown, m_bTargetReady and
// image.m_bImagePresent are cleared and false is returned.
bool LoadSpecialPidFirmware(const SpecialPidEntry& entry, DialogState& dlg, FirmwareImage& image,
                            const ShowMessageFn& showMessage);

}  // namespace zisp
