/*
 * Turns the key=value options of a --device argument into a BootloaderConfig and registers the
 * "bootloader" device kind, which builds a BootloaderModel from that configuration.
 * parseBootloaderOptions walks the keys once: it handles the general keys inline and hands the
 * fault switches to SetFaultOption. A key that neither knows is an error, so a mistyped key fails
 * the device. Number accepts only plain digits of the requested base, and HexBytes only hex
 * strings of an exact length. The registered factory then checks that the bus report size fits the
 * family before copying in the VID and PID.
 */
#include "sim/bootloader_kind.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace zisp::sim {
namespace {

// Help text for the kind; it lists the keys that parseBootloaderOptions and SetFaultOption accept.
constexpr const char* kHelp =
    "simulated chip: user firmware and the boot loader of one family\n"
    "      family=N          chip family code 0..14 (required)\n"
    "      variant=N         version byte that selects the chip variant (default 0)\n"
    "      version2=N        8-bit families: version byte 2 (default 0)\n"
    "      revision=HH       device-information answer byte 0 (default 01)\n"
    "      start=user|boot   start in the user firmware (default) or the boot loader\n"
    "      password=DDDDDDDD ISP password, 8 decimal digits (default 40917263)\n"
    "      boot-cmd=16 hex   boot-mode command replacing the family's default\n"
    "      code-option=16 hex  8-bit families: the 8 code-option bytes\n"
    "      option-word=8 hex 32-bit families: option word w0..w3\n"
    "      busy=N            polled families: busy answers before every answer\n"
    "      faults: wrong-header=CC[:TIMES] no-ack=CC[:TIMES] busy-cmd=CC:POLLS\n"
    "              drop-data=N unacked-data=N late-ack=N[:READS] bad-blank bad-verify\n"
    "              bad-page-blank bad-page-verify\n"
    "              locked protected=1|2   (CC: command code in hex)\n"
    "    e.g. --device 0c45:7300:0100:8,kind=bootloader,family=0,variant=1";

// Only digits of the base are allowed, so signs, spaces and a 0x prefix that strtoul would take
// are refused; together with the 10-character cap and the max check this bounds the value, e.g.
// Number("300", 10, 255) is nullopt.
std::optional<uint32_t> Number(std::string_view s, int base, uint32_t max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  for (char ch : s) {
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(ch))
                   : !std::isdigit(static_cast<unsigned char>(ch)))
      return std::nullopt;
  }
  const unsigned long v = std::strtoul(std::string(s).c_str(), nullptr, base);
  if (v > max) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Exactly 2 * n hex digits into n bytes.
template <size_t N>
std::optional<std::array<uint8_t, N>> HexBytes(std::string_view s) {
  // Example: HexBytes<4>("0a1B2c3D") gives {0x0A, 0x1B, 0x2C, 0x3D}; seven or nine digits fail.
  if (s.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    const auto b = Number(s.substr(2 * i, 2), 16, 0xFF);
    if (!b) return std::nullopt;
    out[i] = static_cast<uint8_t>(*b);
  }
  return out;
}

// "A" or "A:B" as two numbers; B keeps its default when absent.
bool Pair(std::string_view s, int baseA, uint32_t maxA, uint32_t& a, uint32_t& b) {
  // Without a colon, substr(0, npos) is the whole string. Example: "3A:5" in base 16 gives a =
  // 0x3A and b = 5, while "3A:" fails because the empty second part is not a number; the second
  // number is always decimal.
  const size_t colon = s.find(':');
  const auto first = Number(s.substr(0, colon), baseA, maxA);
  if (!first) return false;
  a = *first;
  if (colon == std::string_view::npos) return true;
  const auto second = Number(s.substr(colon + 1), 10, 1000000);
  if (!second) return false;
  b = *second;
  return true;
}

// The options that make the device misbehave: nothing when key is not one
// of them, else whether its value was good (and then set).
std::optional<bool> SetFaultOption(BootloaderConfig& c, const std::string& key, const std::string& value) {
  uint32_t a = 0, b = 0;
  std::optional<uint32_t> n;
  // A hex command code with an optional decimal count; b stays 0 when no count is given, and
  // faultApplies treats a count of 0 as every matching command.
  if (key == "wrong-header" || key == "no-ack") {
    if (!Pair(value, 16, 0xFF, a, b)) return false;
    CommandFault& f = key == "no-ack" ? c.faults.missingAck : c.faults.wrongHeader;
    f = {static_cast<uint8_t>(a), static_cast<int>(b)};
  } else if (key == "busy-cmd") {
    // The colon is required because the second number is the poll count; the command fault's own
    // count is 0, so it applies to every matching command.
    if (value.find(':') == std::string::npos || !Pair(value, 16, 0xFF, a, b)) return false;
    c.faults.busy = {static_cast<uint8_t>(a), 0};
    c.faults.busyPolls = static_cast<int>(b);
  } else if (key == "drop-data" || key == "unacked-data") {
    if (!(n = Number(value, 10, 1000000))) return false;
    (key == "drop-data" ? c.faults.dropDataReport : c.faults.unackedDataReport) = static_cast<int>(*n);
  } else if (key == "late-ack") {
    // Two reads when no count is given.
    b = 2;
    if (!Pair(value, 10, 1000000, a, b)) return false;
    c.faults.lateAckDataReport = static_cast<int>(a);
    c.faults.lateAckReads = static_cast<int>(b);
  } else if (key == "bad-blank" || key == "bad-verify" || key == "bad-page-blank" ||
             key == "bad-page-verify" || key == "locked") {
    // These switches take no value: "bad-blank=1" is refused.
    if (!value.empty()) return false;
    bool& flag = key == "bad-blank"         ? c.faults.wrongBlankCheckSum
                 : key == "bad-verify"      ? c.faults.wrongVerifyCheckSum
                 : key == "bad-page-blank"  ? c.faults.wrongPageBlankSum
                 : key == "bad-page-verify" ? c.faults.wrongPageVerifySum
                                            : c.faults.locked32;
    flag = true;
  } else if (key == "protected") {
    if (value != "1" && value != "2") return false;
    // value is "1" or "2" here, so value[0] - '0' is 1 or 2.
    c.faults.protected32 = value[0] - '0';
  } else {
    // Not a fault key; the caller reports it as unknown.
    return std::nullopt;
  }
  return true;
}

}  // namespace

std::optional<BootloaderConfig> parseBootloaderOptions(const std::map<std::string, std::string>& keys,
                                                       std::string* error) {
  // Fields start at BootloaderConfig's defaults, and only the keys given override them.
  BootloaderConfig c;
  bool haveFamily = false;
  for (const auto& [key, value] : keys) {
    // k = key copies the structured binding, because a lambda cannot capture a structured binding
    // directly before C++20.
    const auto bad = [&, k = key]() -> std::optional<BootloaderConfig> {
      if (error) *error = "bad value for \"" + k + "\"";
      return std::nullopt;
    };
    std::optional<uint32_t> n;
    if (key == "family") {
      // family is bounded by kFamilyCount - 1, so the model's per-family table lookups stay in
      // range.
      if (!(n = Number(value, 10, kFamilyCount - 1))) return bad();
      c.familyCode = static_cast<int>(*n);
      haveFamily = true;
    } else if (key == "variant") {
      if (!(n = Number(value, 10, 255))) return bad();
      c.variant = static_cast<uint8_t>(*n);
    } else if (key == "version2") {
      if (!(n = Number(value, 10, 255))) return bad();
      c.versionByte2 = static_cast<uint8_t>(*n);
    } else if (key == "revision") {
      if (!(n = Number(value, 16, 0xFF))) return bad();
      c.revision = static_cast<uint8_t>(*n);
    } else if (key == "start") {
      if (value == "user") {
        c.startMode = DeviceMode::UserFirmware;
      } else if (value == "boot") {
        c.startMode = DeviceMode::BootLoader;
      } else {
        return bad();
      }
    } else if (key == "password") {
      // Packed BCD: two decimal digits per byte, the first in the high nibble.
      if (value.size() != 8 || !Number(value, 10, 99999999)) return bad();
      // Example: "12345678" gives 0x12 0x34 0x56 0x78; the digit check above guarantees every
      // character is '0'..'9'.
      for (size_t i = 0; i < 4; ++i) {
        c.password[i] = static_cast<uint8_t>(((value[2 * i] - '0') << 4) | (value[2 * i + 1] - '0'));
      }
    } else if (key == "boot-cmd") {
      // A bad value also sets bootModeCommand to nullopt, but bad() ends parsing anyway.
      if (!(c.bootModeCommand = HexBytes<8>(value))) return bad();
    } else if (key == "code-option") {
      const auto bytes = HexBytes<8>(value);
      if (!bytes) return bad();
      c.codeOption = *bytes;
    } else if (key == "option-word") {
      const auto bytes = HexBytes<4>(value);
      if (!bytes) return bad();
      c.optionWord = *bytes;
    } else if (key == "busy") {
      if (!(n = Number(value, 10, 1000))) return bad();
      c.busyPolls = static_cast<int>(*n);
    } else if (const std::optional<bool> set = SetFaultOption(c, key, value)) {
      if (!*set) return bad();
    } else {
      if (error) *error = "unknown option \"" + key + "\"";
      return std::nullopt;
    }
  }
  // family has no default, so its presence is checked after all keys.
  if (!haveFamily) {
    if (error) *error = "kind=bootloader needs family=N";
    return std::nullopt;
  }
  return c;
}

void addBootloaderKind(DeviceKinds& kinds) {
  kinds.add("bootloader", kHelp,
            [](const SimDeviceOptions& o, std::string* error) -> std::shared_ptr<VirtualHidDevice> {
              auto config = parseBootloaderOptions(o.extra, error);
              if (!config) return nullptr;
              // The family fixes the report size and a report ID of 0, so a mismatched bus spec is
              // refused before any device is built.
              if (o.reportSize != ReportLengthForFamily(config->familyCode) || o.reportId != 0) {
                if (error)
                  *error = "family " + std::to_string(config->familyCode) + " talks in " +
                           std::to_string(ReportLengthForFamily(config->familyCode)) +
                           "-byte reports without a report ID";
                return nullptr;
              }
              // VID and PID from the device spec are used; the model falls back to the family's
              // boot VID and PID only when these are zero.
              config->vid = o.vid;
              config->pid = o.pid;
              return std::make_shared<BootloaderModel>(*config);
            });
}

}  // namespace zisp::sim
