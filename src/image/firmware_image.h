#pragma once
// The loaded firmware image: the code bytes a run programs, the record of
// what was loaded by hand, and the image checksums.
//
// The window and the command-line front end each hold one FirmwareImage, and
// its code bytes with it; the loaders (kx6_file.h, hex_bin_image.h, the
// package reader, a special entry's firmware) fill the image they are given
// and return a LoadResult whose message the front end shows. A front end whose
// file dialog was cancelled simply calls nothing, so the image stays as it
// was. Start copies the front end's code bytes into the run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace zisp {

inline constexpr size_t kCodeBuffer8Size = 0x8400;
inline constexpr size_t kCodeBuffer32Size = 0x10000;

// The code bytes of one image in both layouts. A front end's FirmwareImage
// holds the image its loads fill; a run takes a copy when it starts, so a load
// during the run or a second run beside it never changes the bytes under it.
struct CodeImage {
  // Programmed into the 8-bit chips (families 0-8 and 12): the code part of a
  // KX6 file. Zero at start.
  std::array<uint8_t, kCodeBuffer8Size> CodeBuffer8{};
  // Programmed into the 32-bit chips (families 9, 10, 11, 13, 14): byte k is
  // the image byte at address k. Zero at start.
  std::array<uint8_t, kCodeBuffer32Size> CodeBuffer32{};

  // The buffer a family's chips are programmed from: CodeBuffer32 for the
  // 32-bit families, CodeBuffer8 for the others.
  std::span<uint8_t> bufferFor(int familyCode);
  std::span<const uint8_t> bufferFor(int familyCode) const;
};

enum ImageKind : int32_t { kImageKindNone = 0, kImageKindHex = 1, kImageKindBin = 2 };

struct FirmwareImage {
  std::string m_strSelChip;     // chip named at the last Load File
  std::string m_strFilePath;    // KX6 file; "None" after a refused file
  std::string m_strHexBinPath;  // last HEX or BIN file chosen
  int32_t m_nImageKind = kImageKindNone;
  // KX6: file length capped at 0x8400 after Load File, code-part length after
  // a reload. 32-bit chips: imageSize of the chip's parameter row.
  int32_t m_nImageLength = 0;
  bool m_bFileLoaded = false;  // an image was loaded by hand
  // Mirrored by the window into bit 3 of its control-state byte. Set only when
  // the file the user chose was loaded; a run must not start without it.
  bool m_bImagePresent = false;
  std::string m_strIniPath;     // rolling-code settings file beside the firmware
  bool m_bRollingCode = false;  // after Load File: that settings file exists
  // The bytes the loads put in; 100 KiB, so a front end keeps its image in
  // one place rather than passing copies around.
  CodeImage code;
};

// Outcome of a load. `message` is empty on success; on failure it is the text
// to show (with `caption`, empty meaning the application's own caption).
struct LoadResult {
  bool ok = false;
  std::string message;
  std::string caption;
};

inline constexpr const char* kMsgInvalidKx6 = "Not a valid KX6 file!!";
inline constexpr const char* kMsgLoadKx6Failed = "Load KX6 File Failed!!";
inline constexpr const char* kCaptionError = "Error";

// Sum of the bytes, modulo 65,536 (61 62 63 give 0x0126).
uint16_t ByteSum16(std::span<const uint8_t> bytes);
// Sum of the little-endian 16-bit words formed by byte pairs, modulo 65,536
// (01 02 03 04 give 0x0604). An odd last byte counts as a word of its own.
uint16_t WordSum16(std::span<const uint8_t> bytes);

// Byte value of a CodeBuffer32 where a file supplies nothing: the family's fill
// byte (0x00 for families 13 and 14, 0xFF for the others); 0xFF for a code
// outside 0..14.
uint8_t FillValueForFamily(int familyCode);

// The rolling-code settings file of a firmware file: same folder, the file's
// name without its extension, then ".INI". The exact name is preferred; failing
// that, an existing file whose name differs only in letter case is taken, as
// the files come from a platform whose file names ignore case. When none
// exists the exact name is returned.
std::filesystem::path RollingCodeIniPath(const std::filesystem::path& firmwarePath);

}  // namespace zisp
