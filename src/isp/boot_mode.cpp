/*
 * Builds the 8-byte boot-loader command, from a 16-digit hexadecimal text when it parses and from
 * the family default otherwise, and sends it as one feature report on the link.
 */
#include "isp/boot_mode.h"

#include "common/pacing.h"
#include "common/trace.h"
#include "hid/hid_link.h"

namespace zisp {

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<BootModeCommand> ParseBootModeCommand(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  BootModeCommand cmd{};
  for (size_t k = 0; k < 8; ++k) {
    const int hi = HexDigit(text[2 * k]);
    const int lo = HexDigit(text[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Example: "3D91B7E4062C8F5B" gives 3D 91 B7 E4 06 2C 8F 5B, the first digit of each pair the
    // high nibble.
    cmd[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return cmd;
}

BootModeCommand BootModeCommandFor(const BootModeCommand& familyDefault, std::string_view commandText) {
  if (auto parsed = ParseBootModeCommand(commandText)) return *parsed;
  // Only a 16-character text that fails to parse is traced; texts of any other length fall back
  // silently.
  if (commandText.size() == 16) {
    trace(TraceArea::Isp, "Boot mode command \"%.*s\" is not 16 hexadecimal digits; default used",
          static_cast<int>(commandText.size()), commandText.data());
  }
  return familyDefault;
}

bool ReturnBootMode(hid::HidLink& link, uint16_t targetVid, uint16_t targetPid,
                    const BootModeCommand& familyDefault, std::string_view commandText,
                    const std::function<void()>& onSendFailed) {
  const BootModeCommand cmd = BootModeCommandFor(familyDefault, commandText);
  if (link.setFeature(cmd.data(), static_cast<int>(cmd.size()))) {
    // The 10 ms pause follows only a command that was sent.
    PacingWait(10);
    return true;
  }
  (void)targetVid;
  (void)targetPid;
  trace(TraceArea::Isp, "Failed to return Kernel Mode!!");
  if (onSendFailed) onSendFailed();
  return false;
}

}  // namespace zisp
