#pragma once
// Switching a device from its user firmware into the boot loader: one fixed
// 8-byte feature report to the selected device.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zisp {

using BootModeCommand = std::array<uint8_t, 8>;

// 3D91B7E4062C8F5B, or 3D91B7E4062C8F81 for family 6.
BootModeCommand DefaultBootModeCommand(int familyCode);

// The 8 bytes of a command text of exactly 16 hexadecimal digits (either
// case, most significant digit of each byte first); nothing for any other text.
std::optional<BootModeCommand> ParseBootModeCommand(std::string_view text);

// The command that goes out: the text's bytes when it is a valid replacement,
// the family's default otherwise. A text that is not 16 hexadecimal digits is
// refused here, where it is used, and traced.
BootModeCommand BootModeCommandFor(int familyCode, std::string_view commandText);

// Sends the command to the device selected on the device link, then waits
// 10 ms. When it cannot be sent, onSendFailed is called (the engine has its
// front end show "Return Boot Mode Failed!!") and the answer is false. The
// ids travel along for the record only; they do not choose the device.
bool ReturnBootMode(uint16_t targetVid, uint16_t targetPid, int familyCode,
                    std::string_view commandText, const std::function<void()>& onSendFailed);

}  // namespace zisp
