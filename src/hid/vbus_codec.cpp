/*
 * Converts between bytes, numbers and paths and the text fields of the virtual bus's line
 * protocol: bytes as upper-case hex pairs with "-" for none, lines split on single spaces,
 * four-digit hex words and bounded unsigned decimals. Every parser returns nullopt or false for a
 * malformed field rather than a partial value, so a caller can drop the whole line.
 */
#include "hid/vbus_codec.h"

namespace zisp::hid::vbus {
namespace {

// Maps one hex digit of either case to 0..15; anything else gives -1, which each caller takes as a
// rejection.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encodeBytes(std::span<const uint8_t> bytes) {
  // An empty span becomes "-" so the field still has text, and decodeBytes maps "-" back to no
  // bytes.
  if (bytes.empty()) return "-";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> decodeBytes(std::string_view text) {
  if (text == "-") return std::vector<uint8_t>{};
  // Empty text and an odd digit count such as "ABC" are refused before any byte is built.
  if (text.empty() || text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t space = line.find(' ', start);
    // With no space left, the last substr runs to npos. So "a  b" gives "a", "", "b", and an empty
    // line gives one empty field.
    fields.push_back(
        line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

std::optional<uint16_t> parseHex16(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  uint16_t v = 0;
  for (char c : text) {
    const int d = hexValue(c);
    if (d < 0) return std::nullopt;
    v = static_cast<uint16_t>(v << 4 | d);
  }
  return v;
}

std::optional<uint32_t> parseDecimal(std::string_view text, uint32_t max) {
  // At most ten digits keep v below 10^10, well inside 64 bits, so the sum cannot overflow before
  // it is compared with max.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return static_cast<uint32_t>(v);
}

bool validPath(std::string_view path) {
  if (path.empty() || path.size() > 255) return false;
  for (char c : path) {
    // Control characters, the space and anything above '~' are refused, whichever signedness char
    // has, so a path can neither split a line into fields nor end it.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace zisp::hid::vbus
