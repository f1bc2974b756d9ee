/*
 * Exercises the image loader. ParseHexImage reads Intel HEX text into a caller's fixed-size buffer
 * and reports success, the bytes stored, the failing line and a message. ImageKindFromPath picks
 * HEX, BIN or neither from the file name's extension alone. LoadHexBinFile joins these with the
 * chip catalogue: it fills the code buffer with the chip family's fill byte, loads the file, and
 * records kind, length, paths and flags in FirmwareImage. On a refusal it clears the present and
 * loaded flags and leaves the buffer as it was, which the fixture detects by pre-filling the
 * buffer with 0x5A.
 */
#include "image/hex_bin_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "image/chip_catalogue.h"
#include "support/temp_folder.h"

using namespace zisp;
namespace fs = std::filesystem;
using zisp::test::TempFolder;

namespace {

constexpr const char* kChipFamily9 = "KX48P72x";   // fill 0xFF, imageSize 0x10000
constexpr const char* kChipFamily13 = "KX48P71x";  // fill 0x00, imageSize 0x7800

// Keeps the parse result together with the buffer it wrote into, so each case can inspect both.
struct Parsed {
  HexParseResult result;
  std::vector<uint8_t> image;
};

Parsed parse(const std::string& text) {
  // Pre-fills the buffer with 0xEE; bytes the parser never writes keep that value, which shows the
  // parser neither clears nor fills the buffer itself.
  Parsed p{{}, std::vector<uint8_t>(kCodeBuffer32Size, 0xEE)};
  std::istringstream in(text);
  p.result = ParseHexImage(in, std::span<uint8_t, kCodeBuffer32Size>(p.image.data(), kCodeBuffer32Size));
  return p;
}

// Builds a type-00 record: ":", the count, the address, "00", 2*count copies of the digit, and a
// "00" checksum. dataRecord(0, 124) is 1+2+4+2+248+2 = 259 characters, and a count of 125 gives
// 261.
std::string dataRecord(uint16_t address, int count, char digit = 'A') {
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X00", count, address);
  return head + std::string(2 * static_cast<size_t>(count), digit) + "00";
}

}  // namespace

TEST(HexParse, StoresTypeZeroRecordsOnly) {
  std::istringstream in(TempFolder::read(fs::path(ZISP_TEST_DATA_DIR) / "sample.hex"));
  std::vector<uint8_t> image(kCodeBuffer32Size, 0xEE);
  const HexParseResult r =
      ParseHexImage(in, std::span<uint8_t, kCodeBuffer32Size>(image.data(), kCodeBuffer32Size));
  ASSERT_TRUE(r.ok) << r.message;
  // Three data records of 4, 16 and 2 bytes land at 0x00, 0x10 and 0x20. The 0xEE count below
  // shows that no other byte was written.
  EXPECT_EQ(r.bytesStored, 4u + 16u + 2u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE}));
  // Lower-case digits read like upper-case ones.
  EXPECT_EQ(image[0x10 + 10], 0x0A);
  EXPECT_EQ(image[0x1F], 0x0F);
  // The extended linear address record before it does not move this record.
  EXPECT_EQ(image[0x20], 0xAB);
  EXPECT_EQ(image[0x21], 0xCD);
  EXPECT_EQ(std::count(image.begin(), image.end(), 0xEE), static_cast<long>(kCodeBuffer32Size - 22));
}

TEST(HexParse, LineHandling) {
  // Last line without a line feed still counts; CRLF and blank lines are fine;
  // the checksum is not tested.
  Parsed p = parse("\r\n:0100050011FF\r\n  \n:01000600AB");
  ASSERT_TRUE(p.result.ok) << p.result.message;
  EXPECT_EQ(p.image[5], 0x11);
  EXPECT_EQ(p.image[6], 0xAB);

  // A record that ends exactly at the last address is accepted.
  p = parse(":02FFFE00123400\n");
  ASSERT_TRUE(p.result.ok) << p.result.message;
  EXPECT_EQ(p.image[0xFFFF], 0x34);

  // 124 data bytes is the longest record that fits 259 characters.
  p = parse(dataRecord(0, 124) + "\n");
  EXPECT_TRUE(p.result.ok) << p.result.message;
}

TEST(HexParse, RefusedFiles) {
  struct Case {
    const char* name;
    std::string text;
    // errorLine counts from 1; 0 marks a refusal about the whole file rather than one line.
    int line;
    const char* says;
  } cases[] = {
      {"record past 0xFFFF", ":0100000001FE\n:02FFFF00123400\n", 2, "past address 0xFFFF"},
      {"line longer than 259", std::string(":") + std::string(259, '0') + "\n", 1, "longer than 259"},
      {"record longer than a line", dataRecord(0, 125) + "\n", 1, "longer than 259"},
      {"count beyond the line", ":10000000AABB\n", 1, "shorter than its byte count"},
      {"non-hex data digit", ":0200000012G400\n", 1, "not a hexadecimal digit"},
      {"non-hex in the address", ":0100X00011FF\n", 1, "not a hexadecimal digit"},
      {"only non-data records", ":02000004000AF0\n:00000001FF\n", 0, "no data record"},
      {"empty file", "", 0, "no data record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    EXPECT_FALSE(p.result.ok);
    EXPECT_EQ(p.result.errorLine, c.line);
    EXPECT_NE(p.result.message.find(c.says), std::string::npos) << p.result.message;
  }
}

TEST(HexParse, HugeLineIsNotKeptInMemory) {
  // Ten megabytes without a line feed are refused as one over-long line.
  const Parsed p = parse(":" + std::string(10'000'000, '0'));
  EXPECT_FALSE(p.result.ok);
  EXPECT_EQ(p.result.errorLine, 1);
}

// Only the last path component's extension decides, whatever its letter case; folders named
// "old.hexfiles" or "fw.hex" do not count.
TEST(ImageKind, FromTheFilesOwnExtension) {
  struct Case {
    const char* path;
    ImageKind kind;
  } cases[] = {
      {"/fw/app.hex", kImageKindHex},
      {"/fw/APP.HEX", kImageKindHex},
      {"/fw/app.Bin", kImageKindBin},
      {"/fw/old.hexfiles/app.bin", kImageKindBin},
      {"/fw/old.binfiles/app.hex", kImageKindHex},
      {"/fw.hex/app.txt", kImageKindNone},
      {"/fw/.hex", kImageKindNone},  // a hidden file without an extension
      {"/fw/app", kImageKindNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageKindFromPath(c.path), c.kind) << c.path;
}

class HexBinLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_.code.CodeBuffer32.fill(0x5A);  // stands for an image loaded before
  }
  // True when every byte still equals the 0x5A written in SetUp.
  bool bufferUntouched() const {
    return std::all_of(image_.code.CodeBuffer32.begin(), image_.code.CodeBuffer32.end(),
                       [](uint8_t b) { return b == 0x5A; });
  }
  TempFolder dir_;
  FirmwareImage image_;
};

// The same file is loaded into one image for both families in turn. Bytes 0x0F and 0xFFFF must
// show each family's own fill byte. The length is the imageSize of the family's first parameter
// row: 0x7800 for KX48P715 and 0x10000 for KX48P728.
TEST_F(HexBinLoadTest, FillValueDependsOnFamily) {
  const fs::path hex = dir_.write("app.hex", ":0100100077FF\n");
  struct Case {
    const char* chip;
    uint8_t fill;
    int32_t length;
  } cases[] = {{kChipFamily13, 0x00, 0x7800}, {kChipFamily9, 0xFF, 0x10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    const LoadResult r = LoadHexBinFile(image_, c.chip, hex);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(image_.code.CodeBuffer32[0x10], 0x77);
    EXPECT_EQ(image_.code.CodeBuffer32[0x0F], c.fill);
    EXPECT_EQ(image_.code.CodeBuffer32[0xFFFF], c.fill);
    EXPECT_EQ(image_.m_nImageKind, kImageKindHex);
    EXPECT_EQ(image_.m_nImageLength, c.length);
    EXPECT_TRUE(image_.m_bImagePresent);
    EXPECT_TRUE(image_.m_bFileLoaded);
    EXPECT_EQ(image_.m_strSelChip, c.chip);
  }
}

TEST_F(HexBinLoadTest, CapitalHexExtensionLoads) {
  const fs::path hex = dir_.write("APP.HEX", ":0100000042BD\n");
  const LoadResult r = LoadHexBinFile(image_, kChipFamily9, hex);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.m_nImageKind, kImageKindHex);
  EXPECT_EQ(image_.code.CodeBuffer32[0], 0x42);
}

// BIN bytes are copied from address 0 unparsed: 100 bytes valued 1 to 100 fill 0 to 99, and the
// rest keeps family 9's fill byte 0xFF.
TEST_F(HexBinLoadTest, BinInFolderNamedLikeHexIsBin) {
  std::string bytes(100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i + 1);
  const fs::path bin = dir_.write("old.hexfiles/app.bin", bytes);
  const LoadResult r = LoadHexBinFile(image_, kChipFamily9, bin);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.m_nImageKind, kImageKindBin);
  EXPECT_EQ(image_.m_strHexBinPath, bin.string());
  EXPECT_EQ(image_.code.CodeBuffer32[0], 1);
  EXPECT_EQ(image_.code.CodeBuffer32[99], 100);
  EXPECT_EQ(image_.code.CodeBuffer32[100], 0xFF);
  EXPECT_EQ(image_.code.CodeBuffer32[0xFFFF], 0xFF);
}

TEST_F(HexBinLoadTest, BinSizeLimits) {
  // A file of exactly kCodeBuffer32Size bytes fills the whole buffer, up to 0xFFFF.
  const fs::path full = dir_.write("full.bin", std::string(kCodeBuffer32Size, '\x11'));
  LoadResult r = LoadHexBinFile(image_, kChipFamily13, full);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.code.CodeBuffer32[0xFFFF], 0x11);

  // Refilled so that bufferUntouched judges the second load on its own.
  image_.code.CodeBuffer32.fill(0x5A);
  const fs::path big = dir_.write("big.bin", std::string(kCodeBuffer32Size + 1, '\x22'));
  r = LoadHexBinFile(image_, kChipFamily13, big);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "The BIN file is larger than 65536 bytes!!");
  EXPECT_FALSE(image_.m_bImagePresent);
  EXPECT_TRUE(bufferUntouched());
}

TEST_F(HexBinLoadTest, RefusedFilesLeaveTheImageAbsent) {
  struct Case {
    const char* name;
    fs::path path;
    std::string message;  // empty: only "some message"
  } cases[] = {
      {"missing file", dir_.path() / "none.hex", "No such file or directory"},
      {"missing bin", dir_.path() / "none.bin", "No such file or directory"},
      {"no data record", dir_.write("eof.hex", ":00000001FF\n"), "The HEX file holds no data record!!"},
      {"bad record", dir_.write("bad.hex", ":02000000AAZZ00\n"), ""},
      {"empty bin", dir_.write("empty.bin", ""), "The BIN file is empty!!"},
      {"other extension", dir_.write("app.txt", ":0100000042BD\n"), "Please choose a .hex or .bin file!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good image first, so that the refusal has something to clear.
    ASSERT_TRUE(LoadHexBinFile(image_, kChipFamily9, dir_.write("good.hex", ":0100000042BD\n")).ok);
    // The buffer is refilled with 0x5A after the good load, so any write by the refused load shows
    // up.
    image_.code.CodeBuffer32.fill(0x5A);
    const LoadResult r = LoadHexBinFile(image_, kChipFamily9, c.path);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(r.message, c.message);
    }
    EXPECT_EQ(r.caption, kCaptionError);
    EXPECT_FALSE(image_.m_bImagePresent);
    EXPECT_FALSE(image_.m_bFileLoaded);
    EXPECT_TRUE(bufferUntouched());
  }
}

// With no settings file, the INI path still names fw.INI beside the image, and rolling code stays
// off.
TEST_F(HexBinLoadTest, FindsRollingCodeSettingsBesideTheFile) {
  const fs::path hex = dir_.write("fw.hex", ":0100000042BD\n");
  ASSERT_TRUE(LoadHexBinFile(image_, kChipFamily9, hex).ok);
  EXPECT_EQ(image_.m_strIniPath, (dir_.path() / "fw.INI").string());
  EXPECT_FALSE(image_.m_bRollingCode);

  // Written on the other platform with another letter case.
  dir_.write("fw.ini", "[Rolling Code]\n");
  // The existing fw.ini is found despite its letter case, and its [Rolling Code] section turns
  // rolling code on.
  ASSERT_TRUE(LoadHexBinFile(image_, kChipFamily9, hex).ok);
  EXPECT_EQ(image_.m_strIniPath, (dir_.path() / "fw.ini").string());
  EXPECT_TRUE(image_.m_bRollingCode);

  dir_.write("fw.INI", "[Rolling Code]\n");
  // Once both fw.INI and fw.ini exist, fw.INI is the one chosen.
  ASSERT_TRUE(LoadHexBinFile(image_, kChipFamily9, hex).ok);
  EXPECT_EQ(image_.m_strIniPath, (dir_.path() / "fw.INI").string());
}

TEST_F(HexBinLoadTest, SpecialEntryHexLoad) {
  // LoadHexImage takes the code buffer and a family code rather than a chip name. Family 14's fill
  // byte is 0x00, so byte 4, just past the sample's first record, reads 0.
  const HexParseResult r = LoadHexImage(image_.code, fs::path(ZISP_TEST_DATA_DIR) / "sample.hex", 14);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.code.CodeBuffer32[3], 4);
  EXPECT_EQ(image_.code.CodeBuffer32[4], 0x00);  // family 14 fills with zeros
}
