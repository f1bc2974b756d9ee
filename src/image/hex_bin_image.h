#pragma once
// Intel HEX and raw BIN images for the 32-bit chips, loaded into an image's
// CodeBuffer32.
//
// HEX as the chips' tools write it: data records (type 00) are placed at their
// 16-bit address; every other record type (end of file, segment and linear
// address, start address) is ignored, so addresses never leave the 64 KiB of
// the buffer. The record checksum is not tested. A file is refused as a whole,
// leaving the buffer untouched, when
//   - a line is longer than 259 characters (a record of more than 124 data
//     bytes),
//   - a character of the count, address, type or data digits is not a
//     hexadecimal digit,
//   - a data record is shorter than its byte count says,
//   - a data record reaches past address 0xFFFF,
//   - no data byte at all was found.
// Blank lines are skipped; the last line counts even without a line feed.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string>

#include "image/firmware_image.h"

namespace zisp {

inline constexpr size_t kHexMaxLineLength = 259;  // characters before the line end

struct HexParseResult {
  bool ok = false;
  size_t bytesStored = 0;  // data bytes of all records, overlaps counted twice
  int errorLine = 0;       // 1-based line of the refusal, 0 when none
  std::string message;
};

// Parses HEX text into `image` (which the caller has filled beforehand).
// On refusal `image` may hold part of the data.
HexParseResult ParseHexImage(std::istream& in, std::span<uint8_t, kCodeBuffer32Size> image);

// Fills code.CodeBuffer32 with the family's fill value and loads the HEX file;
// when the file cannot be read or is refused, the buffer is left as it was.
HexParseResult LoadHexImage(CodeImage& code, const std::filesystem::path& path, int familyCode);

// Fills code.CodeBuffer32 with the family's fill value and copies the file to
// it from address 0. An empty file, or one larger than 65,536 bytes, is
// refused and the buffer is left as it was.
LoadResult LoadBinImage(CodeImage& code, const std::filesystem::path& path, int familyCode);

// Kind of a 32-bit image file by its own extension, regardless of letter case:
// ".hex" is HEX, ".bin" is BIN, anything else none.
ImageKind ImageKindFromPath(const std::filesystem::path& path);

// Load File for a 32-bit chip with the file the user chose: records chip and
// path, loads the HEX or BIN image and sets the image length from the chip's
// parameter row. On success the image is present and loaded by hand; on any
// refusal it is marked absent and the message says why. The rolling-code
// settings file is looked up whenever the file's kind was recognised.
LoadResult LoadHexBinFile(FirmwareImage& image, const std::string& chipName,
                          const std::filesystem::path& path);

}  // namespace zisp
