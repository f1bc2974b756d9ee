/*
 * Tests the KX6 firmware-file entries: the chip-name test on the header, the 16-bit byte and word
 * sums, Load File, Reload, the special-entry load and the in-memory entries. Load File only checks
 * the header and records path, chip, length and the settings file; Reload later reads the code
 * part into CodeBuffer8 for a run, so files here are often changed or removed between the two
 * calls. The fixture pre-fills CodeBuffer8 with 0x5A, so a test can tell whether a call wrote into
 * it. Every file lives in a per-test TempFolder.
 */
#include "image/kx6_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/temp_folder.h"

using namespace zisp;
namespace fs = std::filesystem;
using zisp::test::TempFolder;

namespace {

// A header as the KX6 tools write it: the name right-aligned in 15 characters.
std::string header(const std::string& chip) {
  // One spare byte because snprintf always ends with a zero; the result is then cut to
  // kKx6HeaderSize. The formatted text is 15+1+15+1+40 = 72 characters, so every header byte from
  // offset 72 on is zero. For example, "%15s" of "KX6P7764" gives seven spaces and then the name.
  char text[kKx6HeaderSize + 1] = {};
  std::snprintf(text, sizeof text, "%15s %15s %s", chip.c_str(), "1.44:0001",
                "0123ABCD0123ABCD0123ABCD0123ABCD0123ABCD");
  return std::string(text, kKx6HeaderSize);
}

// Byte i holds (i*7+3) cut to 8 bits, so any offset has a known value that differs from its
// neighbours. Byte 0 is 3, and byte 0x83FF is (0x83FF*7+3) mod 256; later checks read those
// positions.
std::string codePart(size_t length) {
  std::string code(length, '\0');
  for (size_t i = 0; i < length; ++i) code[i] = static_cast<char>(i * 7 + 3);
  return code;
}

// Reinterprets the string's chars as unsigned bytes, because Kx6HeaderMatches takes a byte span.
bool matches(const std::string& hdr, const char* chip) {
  return Kx6HeaderMatches(std::span(reinterpret_cast<const uint8_t*>(hdr.data()), hdr.size()), chip);
}

}  // namespace

// The chosen name must occur in the header text before its first zero byte. afterZero carries
// "KX6P7764" at offset 100, which is past the 72 formatted characters, so that name is not found
// while the real "KX6P7730C" is.
TEST(Kx6Header, SubstringTestUpToTheFirstZeroByte) {
  std::string afterZero = header("KX6P7730C");
  std::memcpy(afterZero.data() + 100, "KX6P7764", 8);  // behind the header's zero bytes
  struct Case {
    std::string hdr;
    const char* chip;
    bool accepted;
  } cases[] = {
      {header("KX6P77644"), "KX6P7764", true},  // a longer name serves the shorter
      {header("KX6P7764B"), "KX6P7764", true},
      {header("KX6P7764"), "KX6P77644", false},  // but not the other way round
      {header("KX6P7764"), "kx6p7764", false},   // case-sensitive
      {header("KX6P7764"), "", true},            // an empty choice accepts any file
      {afterZero, "KX6P7764", false},
      {afterZero, "KX6P7730C", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.hdr, c.chip), c.accepted) << c.chip;
}

TEST(Checksums, ByteAndWordSums) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  const uint8_t words[] = {0x01, 0x02, 0x03, 0x04};
  // ByteSum16 adds bytes: 0x61+0x62+0x63 = 0x0126. WordSum16 adds little-endian 16-bit words:
  // 0x0201+0x0403 = 0x0604.
  EXPECT_EQ(ByteSum16(abc), 0x0126);
  EXPECT_EQ(WordSum16(words), 0x0604);
  // Both keep 16 bits.
  const std::vector<uint8_t> ff(0x8400, 0xFF);
  // 0x8400 bytes of 0xFF sum to more than 16 bits, both as bytes and as 0x4200 words of 0xFFFF.
  // The expected values therefore keep only the low 16 bits. An empty span sums to 0.
  EXPECT_EQ(ByteSum16(ff), static_cast<uint16_t>(0x8400 * 0xFF));
  EXPECT_EQ(WordSum16(ff), static_cast<uint16_t>(0x4200 * 0xFFFF));
  EXPECT_EQ(ByteSum16({}), 0);
}

class Kx6LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { image_.code.CodeBuffer8.fill(0x5A); }
  TempFolder dir_;
  FirmwareImage image_;
};

// The whole file is 0x100 header bytes plus 0x8000 code bytes, and Load File records that as
// length 0x8100. fw.INI sits beside the file, and its [Rolling Code] section turns m_bRollingCode
// on.
TEST_F(Kx6LoadTest, AcceptedFileIsPresentAndReloadsItsCodePart) {
  const fs::path file = dir_.write("fw.KX6", header("KX6P77E55B") + codePart(0x8000));
  dir_.write("fw.INI", "[Rolling Code]\n");
  LoadResult r = LoadKx6File(image_, "KX6P77E55B", file);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(image_.m_bImagePresent);
  EXPECT_TRUE(image_.m_bFileLoaded);
  EXPECT_EQ(image_.m_strFilePath, file.string());
  EXPECT_EQ(image_.m_strSelChip, "KX6P77E55B");
  EXPECT_EQ(image_.m_nImageLength, 0x8100);
  EXPECT_EQ(image_.m_strIniPath, (dir_.path() / "fw.INI").string());
  EXPECT_TRUE(image_.m_bRollingCode);
  // The code part is read only for a run.
  EXPECT_EQ(image_.code.CodeBuffer8[0], 0x5A);

  // Reload reads only the code part, so the length drops to 0x8000. The buffer is zeroed past the
  // code part, so nothing is left over from an earlier image.
  r = ReloadKx6Image(image_);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.m_nImageLength, 0x8000);
  const std::string code = codePart(0x8000);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), image_.code.CodeBuffer8.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  // Past the file's code part the buffer holds no bytes of an earlier image.
  EXPECT_TRUE(std::all_of(image_.code.CodeBuffer8.begin() + 0x8000, image_.code.CodeBuffer8.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(Kx6LoadTest, LengthIsCappedAtTheBuffer) {
  // A 0x9000-byte file: both Load File and Reload cap the length at 0x8400, the size of
  // CodeBuffer8. Slot 0x83FF then holds code byte 0x83FF.
  const fs::path file = dir_.write("big.kx6", header("KX6P7764") + codePart(0x9000 - kKx6HeaderSize));
  ASSERT_TRUE(LoadKx6File(image_, "KX6P7764", file).ok);
  EXPECT_EQ(image_.m_nImageLength, 0x8400);
  ASSERT_TRUE(ReloadKx6Image(image_).ok);
  EXPECT_EQ(image_.m_nImageLength, 0x8400);
  EXPECT_EQ(image_.code.CodeBuffer8[0x83FF], static_cast<uint8_t>(0x83FF * 7 + 3));
}

TEST_F(Kx6LoadTest, RefusedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* chip;
  } cases[] = {
      {"other chip", header("KX6P7730C") + codePart(64), "KX6P7764"},
      {"shorter than the header", header("KX6P7764").substr(0, 200), "KX6P7764"},
      {"the header and no code", header("KX6P7764"), "KX6P7764"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.write("x.kx6", c.bytes);
    dir_.write("x.INI", "");
    // Both flags are set before each call, so the expectations show that a refusal clears them.
    // All four cases, the empty file with an empty chip included, give kMsgInvalidKx6.
    image_.m_bImagePresent = image_.m_bFileLoaded = true;
    const LoadResult r = LoadKx6File(image_, c.chip, file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, kMsgInvalidKx6);
    EXPECT_EQ(image_.m_strFilePath, "None");
    EXPECT_FALSE(image_.m_bImagePresent);
    EXPECT_FALSE(image_.m_bFileLoaded);
    // The settings-file decision for that file stands.
    EXPECT_TRUE(image_.m_bRollingCode);
  }
}

TEST_F(Kx6LoadTest, UnreadableFiles) {
  const fs::path missing = dir_.path() / "missing.KX6";
  LoadResult r = LoadKx6File(image_, "KX6P7764", missing);
  EXPECT_FALSE(r.ok);
  // A file that cannot be opened reports the system's error text.
  EXPECT_EQ(r.message, "No such file or directory");
  EXPECT_FALSE(image_.m_bImagePresent);

  // Accepted, then removed before the run: the run must not start.
  const fs::path file = dir_.write("fw.kx6", header("KX6P7764") + codePart(16));
  ASSERT_TRUE(LoadKx6File(image_, "KX6P7764", file).ok);
  fs::remove(file);
  // The file was accepted and then deleted, so Reload fails with the error caption. It clears both
  // flags and leaves the buffer as it was (0x5A at byte 0).
  r = ReloadKx6Image(image_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kMsgLoadKx6Failed);
  EXPECT_EQ(r.caption, kCaptionError);
  EXPECT_FALSE(image_.m_bImagePresent);
  EXPECT_FALSE(image_.m_bFileLoaded);
  EXPECT_EQ(image_.code.CodeBuffer8[0], 0x5A);

  // Cut below the header, or to the header alone, after Load File.
  for (const std::string& rest : {std::string("short"), header("KX6P7764")}) {
    // The same path is rewritten with 5 bytes and then with a bare header; Reload refuses both as
    // invalid and writes no byte.
    dir_.write("fw.kx6", rest);
    r = ReloadKx6Image(image_);
    EXPECT_FALSE(r.ok) << rest.size();
    EXPECT_EQ(r.message, kMsgInvalidKx6);
    EXPECT_EQ(image_.code.CodeBuffer8[0], 0x5A);
  }
}

TEST_F(Kx6LoadTest, SpecialEntryLoadSkipsTheHeaderTest) {
  // LoadSpecialKx6 fills a CodeImage directly and does not test the chip name. small.kx6 supplies
  // 64 code bytes in codePart's pattern, and byte 64 reads 0, so the rest of the buffer is zeroed.
  LoadResult r = LoadSpecialKx6(image_.code, fs::path(ZISP_TEST_DATA_DIR) / "small.kx6");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(image_.code.CodeBuffer8[0], 3);
  EXPECT_EQ(image_.code.CodeBuffer8[63], static_cast<uint8_t>(63 * 7 + 3));
  EXPECT_EQ(image_.code.CodeBuffer8[64], 0);

  // A header naming "anything" with 0x9000 code bytes is taken, and only the first 0x8400 code
  // bytes land.
  const fs::path huge = dir_.write("huge.kx6", header("anything") + codePart(0x9000));
  ASSERT_TRUE(LoadSpecialKx6(image_.code, huge).ok);
  EXPECT_EQ(image_.code.CodeBuffer8[0x83FF], static_cast<uint8_t>(0x83FF * 7 + 3));

  // A special entry's file without code is refused like any other.
  image_.code.CodeBuffer8.fill(0x5A);
  // Header with no code: refused, buffer untouched. A missing file instead gives the load-failed
  // message with the error caption.
  r = LoadSpecialKx6(image_.code, dir_.write("bare.kx6", header("anything")));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kMsgInvalidKx6);
  EXPECT_EQ(image_.code.CodeBuffer8[0], 0x5A);

  r = LoadSpecialKx6(image_.code, dir_.path() / "none.kx6");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, kMsgLoadKx6Failed);
  EXPECT_EQ(r.caption, kCaptionError);
}

// The file entries only read the file: on the same contents they decide what
// the in-memory entries decide and fill the buffer alike.
TEST_F(Kx6LoadTest, FileAndInMemoryEntriesAgree) {
  // Each case runs through a file entry and an in-memory entry on the same bytes. The results,
  // flags, lengths and buffers must match.
  struct Case {
    const char* name;
    std::string bytes;
    const char* chip;
  } cases[] = {
      {"accepted", header("KX6P7764") + codePart(0x123), "KX6P7764"},
      {"larger than the buffer", header("KX6P7764") + codePart(0x9000), "KX6P7764"},
      {"header only", header("KX6P7764"), "KX6P7764"},
      {"other chip", header("KX6P7730C") + codePart(64), "KX6P7764"},
      {"shorter than the header", header("KX6P7764").substr(0, 255), ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.write("fw.kx6", c.bytes);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());

    FirmwareImage fromFile;
    FirmwareImage fromBytes;
    const LoadResult file = LoadKx6File(fromFile, c.chip, path);
    const LoadResult memory = LoadKx6Image(fromBytes, c.chip, bytes);
    EXPECT_EQ(file.ok, memory.ok);
    EXPECT_EQ(file.message, memory.message);
    EXPECT_EQ(fromFile.m_bImagePresent, fromBytes.m_bImagePresent);
    EXPECT_EQ(fromFile.m_nImageLength, fromBytes.m_nImageLength);

    // Each entry fills the image it was given and no other.
    auto& fileBuffer = fromFile.code.CodeBuffer8;
    auto& memoryBuffer = fromBytes.code.CodeBuffer8;
    // The memory-side image is filled with 0xA5 before a file-side call, so this check shows the
    // file call wrote only into its own image.
    auto untouched = [](const auto& buffer) {
      return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; });
    };
    if (file.ok) {  // a refused file has no path left to reload from
      fileBuffer.fill(0x5A);
      memoryBuffer.fill(0xA5);
      const LoadResult fileReload = ReloadKx6Image(fromFile);
      EXPECT_TRUE(untouched(memoryBuffer));
      const LoadResult memoryReload = ReloadKx6Image(fromBytes, bytes);
      EXPECT_EQ(fileReload.ok, memoryReload.ok);
      EXPECT_EQ(fileReload.message, memoryReload.message);
      EXPECT_EQ(fromFile.m_nImageLength, fromBytes.m_nImageLength);
      EXPECT_TRUE(fileBuffer == memoryBuffer);
    }

    // Both buffers start as 0x5A before each special load. When both loads refuse and write
    // nothing, the buffers still compare equal.
    fileBuffer.fill(0x5A);
    memoryBuffer.fill(0xA5);
    const LoadResult fileSpecial = LoadSpecialKx6(fromFile.code, path);
    EXPECT_TRUE(untouched(memoryBuffer));
    memoryBuffer.fill(0x5A);
    EXPECT_EQ(fileSpecial.ok, LoadSpecialKx6(fromBytes.code, bytes).ok);
    EXPECT_TRUE(fileBuffer == memoryBuffer);
  }
}
