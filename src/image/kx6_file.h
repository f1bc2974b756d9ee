#pragma once
// KX6 firmware files of the 8-bit chips: a 256-byte text header followed by
// the program memory, two bytes per instruction word, low byte first.
//
// Files shorter than the header, and files that hold the header and no code,
// are refused ("Not a valid KX6 file!!") before anything reaches a device;
// code parts larger than a CodeBuffer8 are cut at its 0x8400 bytes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "image/firmware_image.h"

namespace zisp {

inline constexpr size_t kKx6HeaderSize = 256;

// The header names the chip when the name occurs in the header text, which
// ends at the first zero byte. A substring test: a header naming KX6P77644
// serves KX6P7764 too, and an empty name matches every header.
bool Kx6HeaderMatches(std::span<const uint8_t> header, std::string_view chipName);

// Load File for an 8-bit chip on the file's bytes: records the chip and
// tests the header. m_nImageLength becomes the file's length (capped at
// CodeBuffer8). A refused header gives "Not a valid KX6 file!!". Either
// outcome sets m_bImagePresent and m_bFileLoaded to the result; the path and
// the rolling-code settings file are the file entry's business.
LoadResult LoadKx6Image(FirmwareImage& image, const std::string& chipName, std::span<const uint8_t> file);

// Load File for an 8-bit chip with the file the user chose: records chip and
// path, finds the rolling-code settings file and tests the header (reading
// the file and handing its bytes to LoadKx6Image). The code part is read
// later, by ReloadKx6Image. A file that cannot be opened gives the system's
// error text; a refused header gives "Not a valid KX6 file!!" and the path
// "None". Either failure marks the image absent.
LoadResult LoadKx6File(FirmwareImage& image, const std::string& chipName, const std::filesystem::path& path);

// Reads the code part of m_strFilePath into the image's CodeBuffer8 for a
// run; the bytes past the file's code part are cleared, so the buffer holds
// exactly the file.
// m_nImageLength becomes the code-part length. Failure ("Load KX6 File
// Failed!!", caption "Error") marks the image absent: the run must not start.
// The rolling code, when enabled, is patched in by the caller afterwards.
LoadResult ReloadKx6Image(FirmwareImage& image);
// The same on the file's bytes: a file shorter than the header gives
// "Not a valid KX6 file!!".
LoadResult ReloadKx6Image(FirmwareImage& image, std::span<const uint8_t> file);

// The firmware of a special VID/PID entry: the code part of the file into
// code.CodeBuffer8, header not tested. Failure text as for ReloadKx6Image;
// a failure leaves the buffer as it was.
LoadResult LoadSpecialKx6(CodeImage& code, const std::filesystem::path& path);
LoadResult LoadSpecialKx6(CodeImage& code, std::span<const uint8_t> file);

}  // namespace zisp
