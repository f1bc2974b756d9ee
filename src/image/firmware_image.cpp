/*
 * Computes the two 16-bit image checksums, gives the fill byte for a family, picks the code buffer
 * a family is programmed from, and finds the rolling-code settings file next to a firmware file.
 */
#include "image/firmware_image.h"

#include <system_error>

#include "image/chip_catalogue.h"

namespace zisp {
namespace fs = std::filesystem;

uint16_t ByteSum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // The sum is kept in 32 bits and cut to 16 on return. A full 0x10000-byte buffer of 0xFF sums to
  // 0xFF0000, so the sum cannot overflow before the cut.
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

uint16_t WordSum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  // Testing i + 1 < size means an empty span never underflows. The first byte of each pair is the
  // low byte, so 01 02 adds 0x0201.
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<uint32_t>(bytes[i] | (bytes[i + 1] << 8));
  if (i < bytes.size()) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

uint8_t FillValueForFamily(int familyCode) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  // A family with no rules row falls back to 0xFF.
  return rules != nullptr ? rules->fillByte : 0xFF;
}

std::span<uint8_t> CodeImage::bufferFor(int familyCode) {
  if (IsFamily32(familyCode)) return CodeBuffer32;
  return CodeBuffer8;
}

std::span<const uint8_t> CodeImage::bufferFor(int familyCode) const {
  if (IsFamily32(familyCode)) return CodeBuffer32;
  return CodeBuffer8;
}

namespace {
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A-Z are folded. Every other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

fs::path RollingCodeIniPath(const fs::path& firmwarePath) {
  const fs::path folder = firmwarePath.parent_path();
  const std::string name = firmwarePath.stem().string() + ".INI";
  fs::path exact = folder / name;
  std::error_code ec;
  // Passing an error code stops exists from throwing. An error counts as "not there".
  if (fs::exists(exact, ec)) return exact;
  // A bare file name has an empty parent path, so the current folder is searched in its place.
  const fs::path searched = folder.empty() ? fs::path(".") : folder;
  // The loop stops at the first iteration error. The match returned is the first one in directory
  // order.
  for (fs::directory_iterator it(searched, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    // The result is built on folder rather than on searched, so it keeps the same relative form as
    // the exact path.
    if (equalsNoCase(candidate, name)) return folder / candidate;
  }
  return exact;
}

}  // namespace zisp
