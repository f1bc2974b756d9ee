#pragma once
// UTF-16LE <-> UTF-8 for the package's text resources and the settings files.
// The program keeps every text as UTF-8; the package stores UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zisp {

// Decodes UTF-16LE bytes, stopping after maxUnits units and, unless told
// otherwise, at the first NUL unit (text resources end there; a whole file
// is decoded with stopAtNul false). An odd trailing byte is taken as the low
// byte of a last unit whose high byte is 0 (as a zero-filled buffer would
// hold it). Unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes, size_t maxUnits = SIZE_MAX, bool stopAtNul = true);

// Encodes UTF-8 as UTF-16LE without terminator or byte-order mark. Invalid
// UTF-8 sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

// Number of UTF-16 units the text takes.
size_t Utf16Length(std::string_view utf8);

// Cuts the text after maxUnits UTF-16 units (never inside a character).
std::string TruncateUtf16(std::string_view utf8, size_t maxUnits);

}  // namespace zisp
