/*
 * Converts between UTF-16LE byte strings and UTF-8 strings, and measures or cuts UTF-8 text in
 * UTF-16 units. The encoders share AppendUtf8 and NextCodePoint. Malformed UTF-8 and unpaired
 * surrogates become U+FFFD, so no conversion fails, and each bad UTF-8 byte counts as one unit.
 */
#include "common/text_utf16.h"

namespace zisp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by range; e.g. 0x1F600 gives F0 9F 98 80. The callers here pass no value
// above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads one code point from UTF-8 at pos and advances pos; malformed input
// gives U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The last continuation byte would sit at pos + extra, so a sequence cut off by the end of the
  // text is malformed.
  if (pos + extra >= s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF, and
  // encoded surrogates.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return cp;
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes, size_t maxUnits, bool stopAtNul) {
  std::string out;
  // An odd byte count rounds up: 5 bytes give 3 units, the last with high byte 0.
  const size_t units = (bytes.size() + 1) / 2;
  const size_t limit = units < maxUnits ? units : maxUnits;
  auto unitAt = [&](size_t i) -> char16_t {
    const uint8_t lo = bytes[2 * i];
    const uint8_t hi = 2 * i + 1 < bytes.size() ? bytes[2 * i + 1] : 0;
    return static_cast<char16_t>(lo | (hi << 8));
  };
  for (size_t i = 0; i < limit; ++i) {
    const char16_t u = unitAt(i);
    if (u == 0 && stopAtNul) break;
    // A high surrogate pairs only with a low one that lies inside the limit; e.g. 3D D8 00 DE
    // gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < limit) {
      const char16_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos);
    // Code points above U+FFFF split into two units: U+1F600 gives 0xD800 + 0x3D and 0xDC00 +
    // 0x200.
    if (cp >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) units += NextCodePoint(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::string TruncateUtf16(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t next = pos;
    const size_t width = NextCodePoint(utf8, next) >= 0x10000 ? 2 : 1;
    // Stops before a character that would overrun the limit. With maxUnits 2, "a" followed by
    // U+1F600 needs 3 units, so only "a" is kept.
    if (units + width > maxUnits) break;
    units += width;
    pos = next;
  }
  return std::string(utf8.substr(0, pos));
}

}  // namespace zisp
