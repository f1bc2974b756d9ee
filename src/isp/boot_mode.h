#pragma once
// Switching a device from its user firmware into the boot loader: one fixed
// 8-byte feature report to the selected device.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zisp {
namespace hid {
class HidLink;
}  // namespace hid

using BootModeCommand = std::array<uint8_t, 8>;

// The default command is 3D91B7E4062C8F followed by a last byte that the
// family decides (the chip catalogue's rule table); 5B for most.
inline constexpr uint8_t kBootModeLastByte = 0x5B;
constexpr BootModeCommand MakeBootModeCommand(uint8_t lastByte) {
  return {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, lastByte};
}

// The 8 bytes of a command text of exactly 16 hexadecimal digits (either
// case, most significant digit of each byte first); nothing for any other text.
std::optional<BootModeCommand> ParseBootModeCommand(std::string_view text);

// The command that goes out: the text's bytes when it is a valid replacement,
// the family's default otherwise. A text that is not 16 hexadecimal digits is
// refused here, where it is used, and traced.
BootModeCommand BootModeCommandFor(const BootModeCommand& familyDefault, std::string_view commandText);

// Sends the command to the device selected on link, then waits
// 10 ms. When it cannot be sent, onSendFailed is called (the engine has its
// front end show "Return Boot Mode Failed!!") and the answer is false. The
// ids travel along for the record only; they do not choose the device.
bool ReturnBootMode(hid::HidLink& link, uint16_t targetVid, uint16_t targetPid,
                    const BootModeCommand& familyDefault, std::string_view commandText,
                    const std::function<void()>& onSendFailed);

}  // namespace zisp
