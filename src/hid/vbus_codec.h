#pragma once
// Line codec of the virtual HID bus (protocol 2, whose lines are those of 1), shared by the client
// platform of the device link and the simulator's server.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zisp::hid::vbus {

// Hex digits, two per byte; "-" for no bytes.
std::string encodeBytes(std::span<const uint8_t> bytes);
// Accepts upper and lower case; nullopt for an odd count or a non-hex digit.
std::optional<std::vector<uint8_t>> decodeBytes(std::string_view text);

// Splits on single spaces; empty fields are kept so that doubled spaces show.
std::vector<std::string_view> splitFields(std::string_view line);

// Exactly four hex digits.
std::optional<uint16_t> parseHex16(std::string_view text);
// Decimal without sign, within [0, max].
std::optional<uint32_t> parseDecimal(std::string_view text, uint32_t max);

// 1 to 255 printable ASCII characters, no spaces.
bool validPath(std::string_view path);

}  // namespace zisp::hid::vbus
