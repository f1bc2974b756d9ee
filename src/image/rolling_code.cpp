/*
 * Turns the rolling-code settings file into image bytes and back: ReadRollingCode reads the four
 * keys, PatchRollingCode writes the count into a family's buffer, NextRollingCount and
 * AdvanceRollingCode step Count by Step, and the dialog pair converts between stored digits and
 * the spaced display form. Count texts pass through RollingDigits before hexToU64 sees them. File
 * read-modify-writes hold RollingCodeFileLock.
 */
#include "image/rolling_code.h"

#include <algorithm>
#include <cstdio>

#include "common/ini_profile.h"
#include "common/trace.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"

namespace zisp {
namespace fs = std::filesystem;

namespace {

constexpr size_t kProfileTextMax = 259;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Assumes every character is a hexadecimal digit; OR-ing 0x20 folds upper case onto lower, so 'B'
// and 'b' both give 11. Beyond 16 digits the earliest ones are shifted out of the 64 bits.
uint64_t hexToU64(std::string_view digits) {
  uint64_t v = 0;
  for (char c : digits) {
    const int d = (c <= '9') ? c - '0' : ((c | 0x20) - 'a' + 10);
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

}  // namespace

int RollingDigitsPerWord(int familyCode) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  // A family missing from the rule table counts as 4 digits per word.
  return rules != nullptr ? rules->rollingDigitsPerWord : 4;
}

int RollingMaxWordLength(int familyCode) { return kRollingMaxDigits / RollingDigitsPerWord(familyCode); }

int RollingAlignmentForFamily(int familyCode) { return RollingDigitsPerWord(familyCode) == 8 ? 1 : 0; }

// Example: "1aZ7" with 4 digits keeps the lead "1a" and gives "001a"; "123456" with 4 gives
// "3456"; zero or negative digits give an empty text.
std::string RollingDigits(std::string_view text, int digits) {
  size_t end = 0;
  while (end < text.size() && isHexDigit(text[end])) ++end;
  std::string_view lead = text.substr(0, end);
  const auto n = static_cast<size_t>(digits > 0 ? digits : 0);
  if (lead.size() > n) lead.remove_prefix(lead.size() - n);
  return std::string(n - lead.size(), '0') + std::string(lead);
}

RollingCodeSettings ReadRollingCode(const fs::path& iniPath) {
  const IniProfile ini = IniProfile::load(iniPath);
  RollingCodeSettings s;
  s.address = ini.getInt(kRollingSection, "Address", 0);
  s.wordLength = ini.getInt(kRollingSection, "Word_Length", 0);
  s.value = ini.getString(kRollingSection, "Count").substr(0, kProfileTextMax);
  s.step = ini.getString(kRollingSection, "Step").substr(0, kProfileTextMax);
  return s;
}

bool PatchRollingCode(CodeImage& code, int familyCode, const RollingCodeSettings& settings) {
  const int w = settings.wordLength;
  if (w == 0) return true;
  if (w < 0 || w > RollingMaxWordLength(familyCode) || settings.address < 0) {
    trace(TraceArea::Image, "rolling code refused: address 0x%X, word length %d", settings.address, w);
    return false;
  }
  // Example, 4 digits per word, Word_Length 2, address 0x100, Count "12345678": 8 digits, 2
  // pieces, start 0x200; 0x1234 goes to 0x202 as 34 12 and 0x5678 to 0x200 as 78 56.
  const int digits = w * RollingDigitsPerWord(familyCode);
  const int pieces = digits / 4;
  const std::span<uint8_t> buffer = code.bufferFor(familyCode);
  uint8_t* target = buffer.data();
  const size_t capacity = buffer.size();
  // In 64 bits, so a large address cannot wrap around the capacity test below.
  const uint64_t start = 2 * static_cast<uint64_t>(settings.address);
  if (start + 2 * static_cast<uint64_t>(pieces) > capacity) {
    trace(TraceArea::Image, "rolling code at 0x%X does not fit the image", settings.address);
    return false;
  }
  const std::string v = RollingDigits(settings.value, digits);
  for (int f = 0; f < pieces; ++f) {
    // The first group of four digits is the most significant piece.
    const auto piece =
        static_cast<uint16_t>(hexToU64(std::string_view(v).substr(4 * static_cast<size_t>(f), 4)));
    const size_t at = start + 2 * static_cast<size_t>(pieces - 1 - f);
    target[at] = static_cast<uint8_t>(piece & 0xFF);
    target[at + 1] = static_cast<uint8_t>(piece >> 8);
  }
  return true;
}

std::mutex& RollingCodeFileLock() {
  static std::mutex lock;
  return lock;
}

uint64_t RollingNumber(std::string_view text, int digits) { return hexToU64(RollingDigits(text, digits)); }

std::optional<std::string> NextRollingCount(const RollingCodeSettings& s, int familyCode) {
  if (s.wordLength < 1 || s.wordLength > RollingMaxWordLength(familyCode)) return std::nullopt;
  const int n = s.wordLength * RollingDigitsPerWord(familyCode);
  const uint64_t value = RollingNumber(s.value, n);
  const uint64_t step = RollingNumber(s.step, n);
  // Example, n 4: Count "fffe" and Step "3" give 0x10001, five digits, so Count becomes "0000";
  // with n 16 the sum wraps instead, which carriedOut catches.
  const uint64_t sum = value + step;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(sum));
  std::string text = buf;
  const bool carriedOut = sum < value;  // only possible with 16 digits
  if (carriedOut || text.size() > static_cast<size_t>(n)) text.assign(static_cast<size_t>(n), '0');
  else text.insert(0, static_cast<size_t>(n) - text.size(), '0');
  return text;
}

bool AdvanceRollingCode(const fs::path& iniPath, int familyCode) {
  // Held across the read and the write, so a concurrent advance or ledger cannot read the same
  // Count.
  std::lock_guard<std::mutex> lock(RollingCodeFileLock());
  const std::optional<std::string> next = NextRollingCount(ReadRollingCode(iniPath), familyCode);
  return next && WriteProfileString(iniPath, kRollingSection, "Count", *next);
}

std::string RollingDisplayForm(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  // Example: "abc" becomes "0000000000000ABC", then "0000 0000 0000 0ABC"; a text past 16 is not
  // padded, and min() keeps each insert inside a short one.
  if (s.size() < 16) s.insert(0, 16 - s.size(), '0');
  for (size_t pos : {4, 9, 14}) s.insert(std::min(pos, s.size()), 1, ' ');
  return s;
}

std::string RollingFieldDigits(std::string_view field, int digits) {
  std::string s(field);
  // Highest position first, so each erase leaves the lower positions where the display form put
  // them.
  for (size_t pos : {14, 9, 4})
    if (pos < s.size()) s.erase(pos, 1);
  // Example: 8 digits drop the first 8 of 16 characters; 16 or more digits drop nothing.
  const int drop = 16 - digits;
  if (drop > 0) s.erase(0, std::min(static_cast<size_t>(drop), s.size()));
  return s;
}

RollingCodeFields ReadRollingCodeDialog(const fs::path& iniPath) {
  const RollingCodeSettings s = ReadRollingCode(iniPath);
  RollingCodeFields f;
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(s.address));
  f.startAddress = buf;
  f.wordLength = std::to_string(s.wordLength);
  f.rollingValue = RollingDisplayForm(s.value);
  f.stepValue = RollingDisplayForm(s.step);
  return f;
}

bool WriteRollingCodeDialog(const fs::path& iniPath, int alignment, const RollingCodeFields& fields) {
  const int32_t w = ParseProfileInt(fields.wordLength);
  // Kept in 64 bits: a huge typed word length must not overflow the product.
  const int64_t d = static_cast<int64_t>(w) * (alignment == 0 ? 4 : 8);
  // Clamped to plus or minus 1000 so the int cast and the 16 minus digits in RollingFieldDigits
  // cannot overflow.
  const int digits = static_cast<int>(std::max<int64_t>(std::min<int64_t>(d, 1000), -1000));
  bool ok = WriteProfileString(iniPath, kRollingSection, "Address", fields.startAddress);
  // The write stands before && ok, so every key is still written after an earlier write failed.
  ok = WriteProfileString(iniPath, kRollingSection, "Word_Length", fields.wordLength) && ok;
  ok = WriteProfileString(iniPath, kRollingSection, "Count",
                          RollingFieldDigits(fields.rollingValue, digits)) &&
       ok;
  ok = WriteProfileString(iniPath, kRollingSection, "Step", RollingFieldDigits(fields.stepValue, digits)) &&
       ok;
  return ok;
}

}  // namespace zisp
