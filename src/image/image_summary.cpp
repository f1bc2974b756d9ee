/*
 * Summarises the loaded image (chip, path, file size, modification time and checksum), and turns a
 * firmware file into the bytes a chip would be programmed with. FirmwareFileImageBytes chooses by
 * extension: KX6 only for 8-bit chips, HEX only for 32-bit chips, and any other file raw. It then
 * checks the result against the family's buffer size. SummariseLoadedImage uses it for 32-bit
 * chips and cuts the KX6 code part directly for the others. ImageChecksum then chooses the word or
 * byte sum by family. Each failed step returns the summary as far as it was filled.
 */
#include "image/image_summary.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "image/hex_bin_image.h"
#include "image/kx6_file.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

std::optional<std::vector<uint8_t>> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep the declaration from being parsed as a function. A stream error
  // while reading is caught by the bad() test after it.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool ExtensionIs(const fs::path& path, std::string_view lowerExt) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == lowerExt;
}

}  // namespace

std::optional<std::vector<uint8_t>> FirmwareFileImageBytes(const fs::path& path, const std::string& chipName,
                                                           FamilyCode family, std::string& error) {
  const bool wide = IsFamily32(family);
  auto raw = ReadWholeFile(path);
  if (!raw) {
    error = "The image file " + path.string() + " cannot be read.";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (ExtensionIs(path, ".kx6")) {
    if (wide) {
      error = "A KX6 file serves the 8-bit chips only, and " + chipName + " is a 32-bit chip.";
      return std::nullopt;
    }
    // A file of exactly the header size passes here but has no code bytes, so it is refused
    // further down as holding no image bytes.
    if (raw->size() < kKx6HeaderSize) {
      error = "The KX6 file " + path.string() + " is shorter than its 256-byte header.";
      return std::nullopt;
    }
    bytes.assign(raw->begin() + kKx6HeaderSize, raw->end());
  } else if (ExtensionIs(path, ".hex")) {
    if (!wide) {
      error = "A HEX file serves the 32-bit chips only, and " + chipName + " is an 8-bit chip.";
      return std::nullopt;
    }
    // Parsed over two fills: the last byte where either differs from its
    // fill is the last byte the file supplied.
    std::vector<uint8_t> low(kCodeBuffer32Size, 0x00), high(kCodeBuffer32Size, 0xFF);
    // Two streams over the same text let the file be parsed twice, once into each fill.
    const std::string text(raw->begin(), raw->end());
    std::istringstream in1(text), in2(text);
    const HexParseResult parsed = ParseHexImage(in1, std::span<uint8_t, kCodeBuffer32Size>(low));
    // The second result is not checked. The same text gives the same outcome.
    ParseHexImage(in2, std::span<uint8_t, kCodeBuffer32Size>(high));
    if (!parsed.ok) {
      error = "The HEX file " + path.string() + " is refused: " + parsed.message;
      if (error.back() != '.') error += '.';
      return std::nullopt;
    }
    size_t end = kCodeBuffer32Size;
    while (end > 0 && low[end - 1] == 0x00 && high[end - 1] == 0xFF) --end;
    // An odd end is rounded up: a last supplied byte at 0x0102 gives end 0x0103, then 0x0104. The
    // end stays at most 0x10000.
    end += end % 2;  // whole 16-bit words
    const uint8_t fill = FillValueForFamily(family);
    bytes.resize(end);
    // A byte the file supplied is the same in both parses, so only a gap can read 0x00 in one and
    // 0xFF in the other. A supplied 0x00 is kept as data.
    for (size_t i = 0; i < end; ++i) bytes[i] = (low[i] == 0x00 && high[i] == 0xFF) ? fill : low[i];
  } else {
    // Any other extension, BIN included, is taken raw for either width.
    bytes = std::move(*raw);
  }
  if (bytes.empty()) {
    error = "The image file " + path.string() + " holds no image bytes.";
    return std::nullopt;
  }
  // KX6 code over 0x8400 bytes is refused here, while the summary of a loaded KX6 cuts it to the
  // buffer size instead.
  const size_t capacity = wide ? kCodeBuffer32Size : kCodeBuffer8Size;
  if (bytes.size() > capacity) {
    error = "The image is " + std::to_string(bytes.size()) + " bytes, more than the " +
            std::to_string(capacity) + " bytes that " + chipName + " can take.";
    return std::nullopt;
  }
  return bytes;
}

uint16_t ImageChecksum(std::span<const uint8_t> bytes, FamilyCode family) {
  return IsFamily32(family) ? WordSum16(bytes) : ByteSum16(bytes);
}

LoadedImageSummary SummariseLoadedImage(const FirmwareImage& image) {
  LoadedImageSummary summary;
  // Both flags are needed. A refused or never-made load gives a summary with present left false.
  if (!image.m_bImagePresent || !image.m_bFileLoaded) return summary;
  summary.present = true;
  summary.chip = image.m_strSelChip;
  const FamilyCode family = LookupFamilyCode(image.m_strSelChip);
  const bool wide = IsFamily32(family);
  summary.path = wide ? image.m_strHexBinPath : image.m_strFilePath;

  std::error_code ec;
  // A failure here leaves present true but fileReadable false, and leaves the size and time at
  // their defaults.
  const uintmax_t size = fs::file_size(summary.path, ec);
  if (ec) return summary;
  const fs::file_time_type written = fs::last_write_time(summary.path, ec);
  if (ec) return summary;
  summary.fileSize = static_cast<uint64_t>(size);
  // The write time is converted to system-clock seconds since the Unix epoch. Flooring rounds
  // times before 1970 down as well.
  summary.modified =
      static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written))
                               .time_since_epoch()
                               .count());

  std::optional<std::vector<uint8_t>> bytes;
  if (wide) {
    std::string error;
    // The error text is dropped. An unreadable or refused file shows only as fileReadable staying
    // false.
    bytes = FirmwareFileImageBytes(summary.path, summary.chip, family, error);
  } else if (auto raw = ReadWholeFile(summary.path); raw && raw->size() >= kKx6HeaderSize) {
    // The code part as the run's reload puts it into CodeBuffer8.
    const size_t code = std::min(raw->size() - kKx6HeaderSize, kCodeBuffer8Size);
    // A file shorter than the header leaves bytes empty, so the summary returns below without a
    // checksum.
    bytes.emplace(raw->begin() + kKx6HeaderSize,
                  raw->begin() + static_cast<std::ptrdiff_t>(kKx6HeaderSize + code));
  }
  if (!bytes) return summary;
  summary.fileReadable = true;
  summary.checksum = ImageChecksum(*bytes, family);
  return summary;
}

}  // namespace zisp
