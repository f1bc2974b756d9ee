#pragma once
// What a front end shows of the image loaded by hand (chip, file, checksum,
// size, time), and the image bytes a firmware file gives for a chip as an
// upgrade package carries them, so that the checksum a front end shows for a
// file is the one the package made of it logs ("Checksum : XXXX").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/chip_catalogue.h"
#include "image/firmware_image.h"

namespace zisp {

// The image bytes of a firmware file for a chip of `family`, laid out as the
// family's buffer holds them: a KX6 file's code part (8-bit chips only); an
// Intel HEX file (32-bit chips only) up to the last byte it supplies, rounded
// up to whole 16-bit words, gaps holding the family's fill value; any other
// file as its raw bytes. Nullopt, with one sentence in `error`, when the file
// cannot be read, is of the wrong kind for the chip, holds no image byte or
// exceeds the family's buffer.
std::optional<std::vector<uint8_t>> FirmwareFileImageBytes(const std::filesystem::path& path,
                                                           const std::string& chipName, FamilyCode family,
                                                           std::string& error);

// The checksum of an image as the package's log line shows it: WordSum16 for
// the 32-bit families, ByteSum16 for the others.
uint16_t ImageChecksum(std::span<const uint8_t> bytes, FamilyCode family);

// The image loaded by hand, as the tool-mode window shows it.
struct LoadedImageSummary {
  bool present = false;        // an image was loaded by hand and is usable
  std::string chip;            // the chip named at Load File
  std::filesystem::path path;  // the file loaded
  bool fileReadable = false;   // the file could be read for the figures below
  uint16_t checksum = 0;       // as the package made of the file would log it
  uint64_t fileSize = 0;       // bytes on disk
  int64_t modified = 0;        // modification time, seconds since the epoch
};

// Reads the loaded file again for its figures. KX6: the code part as the run
// programs it (at most 0x8400 bytes); HEX and BIN: FirmwareFileImageBytes.
// Absent (present false, nothing else filled) unless an image was loaded by
// hand and is marked present.
LoadedImageSummary SummariseLoadedImage(const FirmwareImage& image);

}  // namespace zisp
