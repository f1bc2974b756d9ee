/*
 * Tests the rolling-code helpers. They turn a stored hex count into the grouped 16-digit display
 * and back, pad or cut text to a digit count, give per-family widths and limits, and read and
 * write the dialog fields of [Rolling Code]. They also patch the value into a CodeImage and
 * advance Count by Step. The fixture fills both code buffers with 0xEE, so any word left alone
 * reads 0xEEEE. It also writes an fw.INI whose first line is a comment, so tests can check that
 * writes keep the rest of the file. Address counts 16-bit words: word w is bytes 2w and 2w+1, low
 * byte first.
 */
#include "image/rolling_code.h"

#include <gtest/gtest.h>

#include "common/ini_profile.h"
#include "image/firmware_image.h"
#include "support/temp_folder.h"

using namespace zisp;
namespace fs = std::filesystem;
using zisp::test::TempFolder;

namespace {
constexpr int kFamily8Bit = 0;
constexpr int kFamily12 = 12;  // 8-bit chip with 64-byte reports
constexpr int kFamily32Bit = 9;
}  // namespace

TEST(RollingCodeForm, DisplayAndCut) {
  // Upper-cases the text, pads it on the left to 16 digits and groups the digits by four. An empty
  // text gives all zeros.
  EXPECT_EQ(RollingDisplayForm("ABC"), "0000 0000 0000 0ABC");
  EXPECT_EQ(RollingDisplayForm("0000000a"), "0000 0000 0000 000A");
  EXPECT_EQ(RollingDisplayForm(""), "0000 0000 0000 0000");
  EXPECT_EQ(RollingDisplayForm("0123456789ABCDEF"), "0123 4567 89AB CDEF");

  struct Case {
    const char* field;
    int digits;
    const char* stored;
  } cases[] = {
      {"0123 4567 89AB CDEF", 8, "89ABCDEF"},
      {"0123 4567 89AB CDEF", 4, "CDEF"},
      {"0123 4567 89AB CDEF", 16, "0123456789ABCDEF"},
      {"0123 4567 89AB CDEF", 24, "0123456789ABCDEF"},
      {"0123456789ABCDEF", 8, "ABCDF"},  // typed without spaces: digits are lost
      {"AB", 8, ""},
      {"0123 4567 89AB CDEF", -4, ""},
  };
  // Digits are read from the fixed positions of the 19-character grouped layout, skipping the
  // space columns 4, 9 and 14. With 8 digits, an ungrouped "0123456789ABCDEF" yields its positions
  // 10–13 and 15, "ABCDF", because positions 16–18 lie past its end. A request for more than 16
  // digits stops at 16, and a negative count gives an empty result.
  for (const Case& c : cases) EXPECT_EQ(RollingFieldDigits(c.field, c.digits), c.stored) << c.field;
}

TEST(RollingCodeForm, DigitsOfAText) {
  struct Case {
    const char* text;
    int digits;
    const char* expected;
  } cases[] = {
      {"89ABCDEF", 8, "89ABCDEF"},
      {"A", 4, "000A"},              // short: zero-extended on the left
      {"123456789", 8, "23456789"},  // long: the last n digits
      {"12 34", 4, "0012"},          // stops at the first non-digit
      {"", 4, "0000"},
      {"xyz", 4, "0000"},
  };
  // Takes the leading hex digits up to the first non-hex character, then pads with zeros on the
  // left or keeps the last n. For example, "12 34" gives "12", and with 4 digits that becomes
  // "0012".
  for (const Case& c : cases) EXPECT_EQ(RollingDigits(c.text, c.digits), c.expected) << c.text;
}

TEST(RollingCodeWidth, OneWidthPerFamily) {
  EXPECT_EQ(RollingDigitsPerWord(kFamily8Bit), 4);
  EXPECT_EQ(RollingDigitsPerWord(kFamily12), 4);
  EXPECT_EQ(RollingDigitsPerWord(kFamily32Bit), 8);
  EXPECT_EQ(RollingAlignmentForFamily(kFamily12), 0);
  EXPECT_EQ(RollingAlignmentForFamily(13), 1);
  EXPECT_EQ(RollingMaxWordLength(kFamily8Bit), 4);
  EXPECT_EQ(RollingMaxWordLength(14), 2);
}

class RollingCodeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code_.CodeBuffer8.fill(0xEE);
    code_.CodeBuffer32.fill(0xEE);
  }
  uint16_t word8(size_t wordAddress) const { return word(code_.CodeBuffer8, wordAddress); }
  uint16_t word32(size_t wordAddress) const { return word(code_.CodeBuffer32, wordAddress); }
  // Reads the little-endian 16-bit word at byte 2*wordAddress.
  static uint16_t word(std::span<const uint8_t> buffer, size_t wordAddress) {
    return static_cast<uint16_t>(buffer[2 * wordAddress] | (buffer[2 * wordAddress + 1] << 8));
  }
  fs::path settings(int wordLength, const std::string& count, const std::string& step,
                    const std::string& address = "0x10") {
    return dir_.write("fw.INI", "; kept\r\n[Rolling Code]\r\nAddress=" + address +
                                    "\r\nWord_Length=" + std::to_string(wordLength) + "\r\nCount=" + count +
                                    "\r\nStep=" + step + "\r\n");
  }
  TempFolder dir_;
  CodeImage code_;
};

TEST_F(RollingCodeFileTest, DialogShowsAndStoresTheSettings) {
  const fs::path ini = settings(2, "ABC", "1", "32");
  const RollingCodeFields shown = ReadRollingCodeDialog(ini);
  // An Address of "32" is read as decimal and shown as "0x20". Count and Step appear in the
  // grouped display form.
  EXPECT_EQ(shown.startAddress, "0x20");
  EXPECT_EQ(shown.wordLength, "2");
  EXPECT_EQ(shown.rollingValue, "0000 0000 0000 0ABC");
  EXPECT_EQ(shown.stepValue, "0000 0000 0000 0001");

  RollingCodeFields typed{"0x40", "2", "0123 4567 89AB CDEF", "0000 0000 0000 0002"};
  ASSERT_TRUE(WriteRollingCodeDialog(ini, RollingAlignmentForFamily(kFamily8Bit), typed));
  // With 8-bit alignment, word length 2 stores 2×4 = 8 digits, the last 8 of the field. With
  // 32-bit alignment the same field stores 2×8 = 16 digits.
  EXPECT_EQ(GetProfileString(ini, kRollingSection, "Count"), "89ABCDEF");
  EXPECT_EQ(GetProfileString(ini, kRollingSection, "Step"), "00000002");
  EXPECT_EQ(GetProfileString(ini, kRollingSection, "Address"), "0x40");
  // The leading comment line survives the write.
  EXPECT_EQ(TempFolder::read(ini).rfind("; kept\r\n", 0), 0u);

  ASSERT_TRUE(WriteRollingCodeDialog(ini, RollingAlignmentForFamily(kFamily32Bit), typed));
  EXPECT_EQ(GetProfileString(ini, kRollingSection, "Count"), "0123456789ABCDEF");
}

TEST_F(RollingCodeFileTest, ReadGivesZeroAndEmptyWhenMissing) {
  // A missing file gives zero numbers and empty strings rather than an error.
  const RollingCodeSettings s = ReadRollingCode(dir_.path() / "none.INI");
  EXPECT_EQ(s.address, 0);
  EXPECT_EQ(s.wordLength, 0);
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(s.step, "");
}

TEST_F(RollingCodeFileTest, PatchPlacesTheLastGroupLowest) {
  RollingCodeSettings s = ReadRollingCode(settings(2, "0A0B0C0D", "1"));
  // The last four digits, 0C0D, go to the word at Address and 0A0B to the next word. The words at
  // 0x0F and 0x12 keep 0xEEEE.
  ASSERT_TRUE(PatchRollingCode(code_, kFamily8Bit, s));
  EXPECT_EQ(word8(0x10), 0x0C0D);
  EXPECT_EQ(word8(0x11), 0x0A0B);
  EXPECT_EQ(word8(0x0F), 0xEEEE);
  EXPECT_EQ(word8(0x12), 0xEEEE);
  EXPECT_EQ(code_.CodeBuffer8[0x20], 0x0D);  // low byte first

  // A 32-bit word holds 8 digits: the same text is one word there.
  s.wordLength = 1;
  // With 8 digits per word, word length 1 covers all of "0A0B0C0D". It is still written as two
  // 16-bit words, at 0x10 and 0x11 of CodeBuffer32.
  ASSERT_TRUE(PatchRollingCode(code_, kFamily32Bit, s));
  EXPECT_EQ(word32(0x10), 0x0C0D);
  EXPECT_EQ(word32(0x11), 0x0A0B);
  EXPECT_EQ(word32(0x12), 0xEEEE);

  // Family 12 keeps 4 digits per word like the other 8-bit families.
  code_.CodeBuffer8.fill(0xEE);
  s.wordLength = 1;
  // Family 12 writes only 4 digits for length 1, so word 0x11 is untouched.
  ASSERT_TRUE(PatchRollingCode(code_, kFamily12, s));
  EXPECT_EQ(word8(0x10), 0x0C0D);
  EXPECT_EQ(word8(0x11), 0xEEEE);
}

TEST_F(RollingCodeFileTest, PatchRefusesWhatDoesNotFit) {
  struct Case {
    int family;
    int32_t address;
    int32_t wordLength;
    bool ok;
  } cases[] = {
      {kFamily8Bit, 0x41FC, 4, true},  // the last four words of CodeBuffer8
      {kFamily8Bit, 0x41FD, 4, false},
      {kFamily8Bit, 0, 5, false},  // more than 16 digits
      {kFamily8Bit, -1, 1, false},
      {kFamily8Bit, 0x7FFFFFFF, 1, false},
      {kFamily8Bit, 0, -1, false},
      {kFamily32Bit, 0x7FFC, 2, true},  // the last 8 bytes of CodeBuffer32
      {kFamily32Bit, 0x7FFD, 2, false},
      {kFamily32Bit, 0, 3, false},
      {kFamily32Bit, 0x7FFFFFFF, 0, true},  // nothing to write
  };
  // 0x41FC with 4 words covers bytes 0x83F8–0x83FF, the end of the 0x8400-byte CodeBuffer8, while
  // 0x41FD runs one word past it. Word length 0 writes nothing, so even address 0x7FFFFFFF passes.
  // Each refused case leaves both buffers entirely 0xEE.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << "/" << c.address << "/" << c.wordLength);
    code_.CodeBuffer8.fill(0xEE);
    code_.CodeBuffer32.fill(0xEE);
    EXPECT_EQ(PatchRollingCode(code_, c.family, {c.address, c.wordLength, "1234567890ABCDEF", ""}), c.ok);
    // "1234567890ABCDEF" puts its first group, 1234, at the highest word. That word's high byte
    // 0x12 is therefore the buffer's last byte.
    if (c.ok && c.wordLength > 0) {
      // Both accepted cases end at the buffer's last byte: the highest piece.
      EXPECT_EQ(c.family == kFamily32Bit ? code_.CodeBuffer32.back() : code_.CodeBuffer8.back(), 0x12);
    } else {
      EXPECT_TRUE(std::all_of(code_.CodeBuffer8.begin(), code_.CodeBuffer8.end(),
                              [](uint8_t b) { return b == 0xEE; }));
      EXPECT_TRUE(std::all_of(code_.CodeBuffer32.begin(), code_.CodeBuffer32.end(),
                              [](uint8_t b) { return b == 0xEE; }));
    }
  }
}

TEST_F(RollingCodeFileTest, AdvanceAddsTheStep) {
  struct Case {
    int family;
    int wordLength;
    const char* count;
    const char* step;
    const char* next;
  } cases[] = {
      {kFamily8Bit, 2, "000000FF", "00000001", "00000100"},
      {kFamily8Bit, 2, "00000009", "1", "0000000a"},  // lower-case digits
      {kFamily8Bit, 2, "FFFFFFFF", "1", "00000000"},  // 9 digits wrap to zeros
      {kFamily8Bit, 1, "FFFF", "0002", "0000"},
      {kFamily8Bit, 4, "FFFFFFFFFFFFFFFF", "1", "0000000000000000"},
      {kFamily8Bit, 4, "00000000FFFFFFFF", "1", "0000000100000000"},
      {kFamily8Bit, 1, "A", "1", "000b"},  // short text: a number
      {kFamily12, 2, "0000FFFF", "1", "00010000"},
      {kFamily32Bit, 2, "00000000FFFFFFFF", "1", "0000000100000000"},  // no upper part lost
      {kFamily32Bit, 1, "12345678", "11111111", "23456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const fs::path ini = settings(c.wordLength, c.count, c.step);
    // Count + Step is kept to wordLength × digits-per-word hex digits, so carries off the top are
    // dropped. It is written back zero-padded with lower-case digits: FF+1 gives 00000100 and
    // FFFFFFFF+1 gives 00000000. Step is left as written.
    ASSERT_TRUE(AdvanceRollingCode(ini, c.family));
    EXPECT_EQ(GetProfileString(ini, kRollingSection, "Count"), c.next);
    EXPECT_EQ(GetProfileString(ini, kRollingSection, "Step"), c.step);
  }
}

TEST_F(RollingCodeFileTest, AdvanceRefusesBadWordLength) {
  for (int w : {0, -1, 5}) {
    const fs::path ini = settings(w, "0001", "1");
    const std::string before = TempFolder::read(ini);
    // Word lengths 0, -1 and 5 are refused for family 0, and the file stays byte for byte as it
    // was. Length 3 is refused for family 9.
    EXPECT_FALSE(AdvanceRollingCode(ini, kFamily8Bit)) << w;
    EXPECT_EQ(TempFolder::read(ini), before);
  }
  EXPECT_FALSE(AdvanceRollingCode(settings(3, "0001", "1"), kFamily32Bit));
}
