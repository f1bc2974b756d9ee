/*
 * Loads Intel HEX text and raw BIN files into the 64 KiB buffer of the 32-bit chips. Each load
 * first works in a scratch buffer filled with the family's fill byte and copies it into
 * CodeBuffer32 only when the file is accepted. LoadHexBinFile is the front ends' entry point: it
 * records chip and path, dispatches on the extension, and then sets the image length and the
 * present and loaded flags. ParseHexImage splits the stream into lines itself so that it can bound
 * their length. parseRecord decodes one line and adds to the running byte count, which decides at
 * the end whether the file held any data.
 */
#include "image/hex_bin_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/path_text.h"
#include "common/trace.h"
#include "image/chip_catalogue.h"

namespace zisp {
namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string lineMessage(int line, const char* what) {
  return "HEX file line " + std::to_string(line) + ": " + what;
}

// One record, line feed and carriage return already removed. The first
// character (the colon) is not tested, as the tools that read these files
// never did; the digits follow it.
bool parseRecord(std::string_view line, int lineNo, std::span<uint8_t, kCodeBuffer32Size> image,
                 HexParseResult& result) {
  // The first character is dropped whatever it is.
  const std::string_view digits = line.empty() ? line : line.substr(1);
  // Count, address and type: digits a short line does not supply read as 0.
  int head[8] = {};
  // A short line leaves the missing head digits at 0. For example, ":10" reads as count 16,
  // address 0, type 0, and is then refused by the length test.
  for (size_t k = 0; k < 8 && k < digits.size(); ++k) {
    head[k] = hexValue(digits[k]);
    if (head[k] < 0) {
      result.message = lineMessage(lineNo, "not a hexadecimal digit");
      return false;
    }
  }
  // Count is two digits, address four (high digit first) and type two. ":10010000…" gives count
  // 16, address 0x0100 and type 00.
  const int count = head[0] * 16 + head[1];
  const uint32_t address = static_cast<uint32_t>((head[2] << 12) | (head[3] << 8) | (head[4] << 4) | head[5]);
  const int type = head[6] * 16 + head[7];
  // Records of any other type, and data records with count 0, are accepted but store nothing.
  if (type != 0 || count == 0) return true;
  // Each data byte takes two digits after the eight head digits, so count 16 needs 40 digits. The
  // trailing checksum digits are not required.
  if (digits.size() < 8 + 2 * static_cast<size_t>(count)) {
    result.message = lineMessage(lineNo, "the record is shorter than its byte count");
    return false;
  }
  // Count is at most 255, so the uint32 sum cannot wrap. Address 0xFFF0 with count 0x10 ends
  // exactly at 0x10000 and is accepted.
  if (address + static_cast<uint32_t>(count) > kCodeBuffer32Size) {
    result.message = lineMessage(lineNo, "the record reaches past address 0xFFFF");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const int hi = hexValue(digits[8 + 2 * i]);
    const int lo = hexValue(digits[9 + 2 * i]);
    if (hi < 0 || lo < 0) {
      result.message = lineMessage(lineNo, "not a hexadecimal digit");
      return false;
    }
    image[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(hi * 16 + lo);
  }
  result.bytesStored += static_cast<size_t>(count);
  return true;
}

bool isBlankLine(std::string_view line) {
  // An empty line passes all_of, so it counts as blank.
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

HexParseResult ParseHexImage(std::istream& in, std::span<uint8_t, kCodeBuffer32Size> image) {
  HexParseResult result;
  // Characters are taken straight from the stream buffer, one at a time, so the line length is
  // checked as they arrive.
  std::streambuf* sb = in.rdbuf();
  std::string line;
  line.reserve(kHexMaxLineLength + 2);
  int lineNo = 0;
  // A stream with no buffer is read as empty input. It ends with the "no data record" message.
  bool atEnd = sb == nullptr;
  while (!atEnd) {
    line.clear();
    ++lineNo;
    bool tooLong = false;
    for (;;) {
      const int c = sb->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        atEnd = true;
        break;
      }
      if (c == '\n') break;
      // Only the line length matters from here; the bytes are not kept.
      if (line.size() <= kHexMaxLineLength) line.push_back(static_cast<char>(c));
      else tooLong = true;
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // The one extra character kept lets a trailing carriage return be stripped before the length
    // is judged. So 259 characters followed by "\r\n" pass, while 260 real characters are refused.
    if (tooLong || line.size() > kHexMaxLineLength) {
      result.errorLine = lineNo;
      result.message = lineMessage(lineNo, "the line is longer than 259 characters");
      return result;
    }
    // Skipped lines still advance lineNo, so the line numbers in messages match the file.
    if (isBlankLine(line)) continue;
    if (!parseRecord(line, lineNo, image, result)) {
      result.errorLine = lineNo;
      return result;
    }
  }
  // A file that holds only an end-of-file record, or only empty data records, is refused here.
  if (result.bytesStored == 0) {
    result.message = "The HEX file holds no data record!!";
    return result;
  }
  result.ok = true;
  return result;
}

HexParseResult LoadHexImage(CodeImage& code, const fs::path& path, int familyCode) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    HexParseResult result;
    // errno holds the reason the open failed, and its strerror text becomes the message.
    result.message = std::strerror(errno);
    trace(TraceArea::Image, "HEX open failed: %s", PathText(path).c_str());
    return result;
  }
  // Parse into a scratch image so that a refused file leaves the buffer that
  // may already hold a loaded image as it was.
  std::vector<uint8_t> scratch(kCodeBuffer32Size, FillValueForFamily(familyCode));
  // The scratch buffer starts as the fill byte, so every address no record touches keeps the fill.
  HexParseResult result =
      ParseHexImage(in, std::span<uint8_t, kCodeBuffer32Size>(scratch.data(), kCodeBuffer32Size));
  if (!result.ok && in.bad()) result.message = "Read error";
  // All 64 KiB are copied, so bytes left from an earlier image are replaced by fill wherever this
  // file has no data.
  if (result.ok) std::copy(scratch.begin(), scratch.end(), code.CodeBuffer32.begin());
  trace(TraceArea::Image, "HEX %s: %s, %s data bytes", PathText(path).c_str(),
        result.ok ? "loaded" : "refused", std::to_string(result.bytesStored).c_str());
  return result;
}

LoadResult LoadBinImage(CodeImage& code, const fs::path& path, int familyCode) {
  LoadResult result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.message = std::strerror(errno);
    return result;
  }
  std::vector<uint8_t> scratch(kCodeBuffer32Size, FillValueForFamily(familyCode));
  // A file shorter than 0x10000 bytes leaves the rest of the scratch buffer at the fill byte.
  in.read(reinterpret_cast<char*>(scratch.data()), static_cast<std::streamsize>(kCodeBuffer32Size));
  const auto length = static_cast<size_t>(in.gcount());
  // A short read sets only eofbit and failbit. Only badbit is treated as an error.
  if (in.bad()) {
    result.message = "Read error";
    return result;
  }
  if (length == 0) {
    result.message = "The BIN file is empty!!";
    return result;
  }
  // One byte more than the buffer holds means the image does not fit.
  if (length == kCodeBuffer32Size && in.peek() != std::char_traits<char>::eof()) {
    // The peek looks for a byte after the first 65,536. A file of exactly 65,536 bytes is
    // accepted.
    result.message = "The BIN file is larger than 65536 bytes!!";
    return result;
  }
  std::copy(scratch.begin(), scratch.end(), code.CodeBuffer32.begin());
  result.ok = true;
  return result;
}

ImageKind ImageKindFromPath(const fs::path& path) {
  // Only the last extension counts: "a.HEX" gives ".hex", but "a.hex.bak" gives ".bak" and so
  // none.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  if (ext == ".hex") return kImageKindHex;
  if (ext == ".bin") return kImageKindBin;
  return kImageKindNone;
}

LoadResult LoadHexBinFile(FirmwareImage& image, const std::string& chipName, const fs::path& path) {
  // Chip, path and kind are recorded before any check, so they change even when the file is
  // refused.
  const int family = LookupFamilyCode(chipName);
  image.m_strSelChip = chipName;
  image.m_strHexBinPath = path.string();
  image.m_nImageKind = ImageKindFromPath(path);

  LoadResult result;
  if (image.m_nImageKind == kImageKindNone) {
    result.message = "Please choose a .hex or .bin file!!";
  } else {
    // The settings file is looked up by the chosen file's path. An error from exists leaves
    // m_bRollingCode false.
    const fs::path ini = RollingCodeIniPath(path);
    std::error_code ec;
    image.m_strIniPath = ini.string();
    image.m_bRollingCode = fs::exists(ini, ec);
    if (image.m_nImageKind == kImageKindHex) {
      // Only ok and message are kept from the HEX result. The caption is filled in below.
      HexParseResult hex = LoadHexImage(image.code, path, family);
      result.ok = hex.ok;
      result.message = std::move(hex.message);
    } else {
      result = LoadBinImage(image.code, path, family);
    }
  }

  if (result.ok) {
    const FamilyProfile* profile = FindFamilyProfile(family);
    // The length comes from the family's parameter row, not from the file. A 100-byte BIN still
    // gets imageSize. It is 0 when the family has no profile or row.
    image.m_nImageLength =
        (profile && profile->params) ? static_cast<int32_t>(profile->params->imageSize) : 0;
  } else {
    if (result.caption.empty()) result.caption = kCaptionError;
  }
  // Both flags follow the result, so a refused load clears them even though the buffer still holds
  // the earlier image's bytes.
  image.m_bImagePresent = result.ok;
  image.m_bFileLoaded = result.ok;
  return result;
}

}  // namespace zisp
