/*
 * Checks the INI profile code in two layers. IniProfile::parse turns raw bytes (plain, UTF-8 with
 * a byte-order mark, or UTF-16LE with one) into sections that are looked up without regard to
 * case. On that result, find gives a value or nothing, and getString and getInt fall back to a
 * default. ParseProfileInt is checked on its own. The file tests use a real file in a temporary
 * folder: GetProfileString and GetProfileInt read it, and WriteProfileString rewrites one key's
 * line, adds a missing key or section, creates the file, keeps a UTF-16 file in UTF-16 and refuses
 * text that would add lines.
 */
#include "common/ini_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_folder.h"

namespace fs = std::filesystem;
using zisp::GetProfileInt;
using zisp::GetProfileString;
using zisp::IniProfile;
using zisp::WriteProfileString;

namespace {

// Each test gets its own temporary folder; path_ names a file in it that only exists once put or a
// write creates it.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ / "Profile.INI"; }

  // Binary mode so that "\r\n" and the UTF-16 bytes reach the file exactly as given.
  void put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  zisp::test::TempFolder dir_;
  fs::path path_;
};

std::string utf16le(const std::u16string& s) {
  std::string out = "\xFF\xFE";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

}  // namespace

// Lines before the first section, comment lines and lines without '=' are not stored. The later
// "address" in the same section does not replace the first one. The repeated "[rolling code]"
// section adds its keys to the first.
TEST(IniProfileParse, LookupRules) {
  const IniProfile p = IniProfile::parse(
      "stray=before any section\r\n"
      "; comment=ignored\r\n"
      "[ Rolling Code ]\r\n"
      "  Address = 0x10  \r\n"
      "Count=\"  00AB \"\r\n"
      "Step='1'\r\n"
      "Half=\"open\r\n"
      "Remark=5\t// five\r\n"
      "noequals\r\n"
      "address=second\r\n"
      "[Other]\n"
      "Address=other\n"
      "[rolling code]\n"
      "Word_Length=2\n");
  // An expected value of nullptr means find must give nothing and getString must return its
  // default.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: missing
  } cases[] = {
      {"Rolling Code", "Address", "0x10"},   // trimmed
      {"ROLLING CODE", "ADDRESS", "0x10"},   // case-insensitive, first match wins
      {"Rolling Code", "Count", "  00AB "},  // quotes removed, inner blanks kept
      {"Rolling Code", "Step", "1"},
      {"Rolling Code", "Half", "\"open"},        // unmatched quote stays
      {"Rolling Code", "Remark", "5\t// five"},  // trailing remark belongs to the value
      {"Rolling Code", "Word_Length", "2"},      // from the repeated section
      {"Other", "Address", "other"},
      {"Rolling Code", "noequals", nullptr},
      {"Rolling Code", "stray", nullptr},
      {"Missing", "Address", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    const auto v = p.find(c.section, c.key);
    if (c.expected) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, c.expected);
    } else {
      EXPECT_FALSE(v.has_value());
      EXPECT_EQ(p.getString(c.section, c.key, "dflt"), "dflt");
    }
  }
}

TEST(IniProfileParse, Integers) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0x1F", 31},  {"0X1f", 31}, {"42", 42}, {"-1", -1},         {"+7", 7},
      {"12abc", 12}, {"abc", 0},   {"0x", 0},  {"4294967295", -1}, {" 9 ", 9},
  };
  // The number is read from its start and stops at the first character that is not a digit
  // ("12abc" gives 12). Text with no digits gives 0 ("abc", "0x"). A value past the 32-bit signed
  // range wraps: 4294967295 comes back as -1.
  for (const Case& c : cases) EXPECT_EQ(zisp::ParseProfileInt(c.text), c.expected) << c.text;

  const IniProfile p = IniProfile::parse("[S]\nEmpty=\nText=abc\nNum=0x20\n");
  EXPECT_EQ(p.getInt("S", "Missing", 7), 7);
  // An empty value counts as missing and gives the default, but text that is not a number gives 0
  // rather than the default.
  EXPECT_EQ(p.getInt("S", "Empty", 7), 7);
  EXPECT_EQ(p.getInt("S", "Text", 7), 0);
  EXPECT_EQ(p.getInt("S", "Num", 7), 32);
}

TEST(IniProfileParse, Utf16LeWithByteOrderMark) {
  const std::string bytes =
      utf16le(u"[UISettings]\r\nISPTitle=Upgrade Pack\u00e4ge \U0001F600\r\nCheckBootLoaderID=2\r\n");
  const IniProfile p = IniProfile::parse(bytes);
  // The section is found despite its lower-case spelling, and the UTF-16 text comes back as UTF-8:
  // ä as two bytes, the emoji as four.
  EXPECT_EQ(p.getString("uisettings", "ISPTitle"), "Upgrade Pack\xC3\xA4ge \xF0\x9F\x98\x80");
  EXPECT_EQ(p.getInt("UISettings", "CheckBootLoaderID", 0), 2);
}

TEST(IniProfileParse, Utf8ByteOrderMarkIsNotPartOfTheFirstSection) {
  // The UTF-8 mark is dropped, so the first line is still read as the header of section A.
  const IniProfile p = IniProfile::parse("\xEF\xBB\xBF[A]\nk=v\n");
  EXPECT_EQ(p.getString("A", "k"), "v");
}

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(GetProfileString(path_, "Rolling Code", "Count", "none"), "none");
  EXPECT_EQ(GetProfileInt(path_, "Rolling Code", "Address", 0), 0);
}

TEST_F(IniFileTest, WriteReplacesOnlyThatKeysLine) {
  put("; settings\r\n[Rolling Code]\r\nAddress=0x10\r\ncount = 0001 ; "
      "old\r\nStep=1\r\n\r\n[Next]\r\nX=1\r\n");
  ASSERT_TRUE(WriteProfileString(path_, "rolling code", "Count", "0002"));
  // Only the count line changes. It takes the key's spelling given to the writer and loses its
  // blanks and trailing remark. Every other line, and the CRLF endings, stay as they were.
  EXPECT_EQ(contents(),
            "; settings\r\n[Rolling Code]\r\nAddress=0x10\r\nCount=0002\r\nStep=1\r\n\r\n[Next]\r\nX=1\r\n");
}

TEST_F(IniFileTest, WriteAddsMissingKeyAndSection) {
  put("[Rolling Code]\nAddress=1\n\n[Next]\nX=1");
  ASSERT_TRUE(WriteProfileString(path_, "Rolling Code", "Step", "5"));
  ASSERT_TRUE(WriteProfileString(path_, "Next", "Y", "2"));
  ASSERT_TRUE(WriteProfileString(path_, "New", "Z", "3"));
  // A missing key goes after the section's last key, ahead of the blank line. The final "X=1",
  // which had no line break, gets one. A new section goes at the end, and all added lines use the
  // file's LF endings.
  EXPECT_EQ(contents(), "[Rolling Code]\nAddress=1\nStep=5\n\n[Next]\nX=1\nY=2\n[New]\nZ=3\n");
}

TEST_F(IniFileTest, WriteCreatesFile) {
  ASSERT_TRUE(WriteProfileString(path_, "Rolling Code", "Count", "00000001"));
  // A file the writer creates uses CRLF line endings.
  EXPECT_EQ(contents(), "[Rolling Code]\r\nCount=00000001\r\n");
  EXPECT_EQ(GetProfileString(path_, "Rolling Code", "Count"), "00000001");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, WriteKeepsUtf16Encoding) {
  put(utf16le(u"[S]\r\nA=\u00e9\r\nB=1\r\n"));
  ASSERT_TRUE(WriteProfileString(path_, "S", "B", "2"));
  EXPECT_EQ(contents(), utf16le(u"[S]\r\nA=\u00e9\r\nB=2\r\n"));
}

TEST_F(IniFileTest, WriteRefusesLineBreaksThatWouldPlantKeys) {
  put("[S]\nA=1\n");
  EXPECT_FALSE(WriteProfileString(path_, "S", "A", "2\n[T]\nB=3"));
  EXPECT_FALSE(WriteProfileString(path_, "S", "A=B", "2"));
  EXPECT_FALSE(WriteProfileString(path_, "S]x", "A", "2"));
  // None of the refused writes changes a byte of the file.
  EXPECT_EQ(contents(), "[S]\nA=1\n");
}

TEST_F(IniFileTest, WriteFailsInMissingFolder) {
  EXPECT_FALSE(WriteProfileString(dir_ / "no" / "such.INI", "S", "A", "1"));
}
