// The catalogue values are checked against a second, independently kept copy
// written as text rows, so that a slip in either copy shows up as a mismatch.
#include "image/chip_catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zisp {
namespace {

// Splits a row on any run of whitespace, so the padded columns in the rule rows below still give
// one field per column; an empty row gives no fields.
std::vector<std::string> Split(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// Reads a field as hexadecimal with strtoul base 16, so "A" gives 10 and "10" gives 16; a field
// with no hex digits gives 0 without any error being raised.
unsigned long Hex(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 16); }

// The list has 37 slots: the first 33 are the names a user can pick, in this order, and the last
// four all hold "KX6P0000".
TEST(ChipCatalogue, NameListMatchesExpectedOrder) {
  const char* expected[] = {
      "KX6P7764",   "KX6P77644",  "KX6P77674",  "KX6P7769",  "KX6P77694", "KX6P7766",   "KX6P7734",
      "KX6P77374",  "KX6P7733",   "KX6P7759",   "KX6P77594", "KX6P7755",  "KX6P7764B",  "KX6P77644B",
      "KX6P77674B", "KX6P7769B",  "KX6P77694B", "KX6P7766B", "KX6P7734B", "KX6P77344B", "KX6P77374B",
      "KX6P7733B",  "KX6P7730C",  "KX6P7713D",  "KX48P72x",  "KX48P79x",  "KX48P77x",   "KX6P77E55B",
      "KX6P77E52B", "KX6P77E59B", "KX6P77E53B", "KX48P71x",  "KX48P72xB"};
  ASSERT_EQ(ChipNameList.size(), 37u);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(ChipNameList[i], expected[i]) << "entry " << i;
  }
  // Slots 33 to 36 lie past the 33 expected names, so they are checked here against the one
  // repeated value.
  for (size_t i = 33; i < 37; ++i) EXPECT_STREQ(ChipNameList[i], "KX6P0000") << "entry " << i;

  // ShownChipNames gives only the pickable names. The checks below keep out the two names found
  // only in the family table, and the repeated "KX6P0000".
  auto shown = ShownChipNames();
  ASSERT_EQ(shown.size(), 33u);
  EXPECT_STREQ(shown.front(), "KX6P7764");
  EXPECT_STREQ(shown.back(), "KX48P72xB");
  for (const char* name : shown) {
    const std::string_view n(name);
    EXPECT_NE(n, "KX6P7755B");
    EXPECT_NE(n, "KX6P77E89");
    EXPECT_NE(n, "KX6P0000");
    // Every name that can be picked has a family.
    EXPECT_TRUE(FindFamilyCode(n).has_value()) << n;
  }
}

// Every family-table row is compared by position, and each name is also looked up by name.
TEST(ChipCatalogue, FamilyTableMatchesExpectedRows) {
  struct Row {
    const char* name;
    int code;
  };
  const Row expected[] = {
      {"KX6P7764", 0},    {"KX6P77644", 0},   {"KX6P77674", 0},   {"KX6P7769", 0},   {"KX6P77694", 0},
      {"KX6P7766", 0},    {"KX6P7734", 1},    {"KX6P77374", 1},   {"KX6P7733", 1},   {"KX6P7759", 2},
      {"KX6P77594", 2},   {"KX6P7755", 2},    {"KX6P7764B", 3},   {"KX6P77644B", 3}, {"KX6P77674B", 3},
      {"KX6P7769B", 3},   {"KX6P77694B", 3},  {"KX6P7766B", 3},   {"KX6P7734B", 4},  {"KX6P77344B", 4},
      {"KX6P77374B", 4},  {"KX6P7733B", 4},   {"KX6P7755B", 5},   {"KX6P77E89", 6},  {"KX6P7730C", 7},
      {"KX6P7713D", 8},   {"KX48P72x", 9},    {"KX48P79x", 10},   {"KX48P77x", 11},  {"KX6P77E55B", 12},
      {"KX6P77E52B", 12}, {"KX6P77E59B", 12}, {"KX6P77E53B", 12}, {"KX48P71x", 13},  {"KX48P72xB", 14}};
  ASSERT_EQ(ChipFamilyTable.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(ChipFamilyTable[i].chipName, expected[i].name) << "row " << i;
    EXPECT_EQ(ChipFamilyTable[i].familyCode, expected[i].code) << "row " << i;
    // LookupFamilyCode takes the first row whose name matches, so this fails for a later row if an
    // earlier row carries the same name with another code.
    EXPECT_EQ(LookupFamilyCode(expected[i].name), expected[i].code) << expected[i].name;
  }
}

// Each text row is split into 20 fields and every field is read as hexadecimal, the index column
// included, so row ten is written "A" and row sixteen "10".
TEST(ChipCatalogue, ParameterRowsMatchExpectedValues) {
  // name index id0 id1 id2 tag versionWordAddr imageSize userCodeBytes codeOptionAddr
  // spareAddr securityMask eraseWaitFactor xtalMask blankCheckSum erasePageCount
  // programBlockCount eraseStartAddr spare1 spare2 (hexadecimal)
  const char* expected[] = {
      "KX6P7760 0 00 01 00 0 200C 5100 4000 27FC 27FF 42 27FF 30 B0B0 40 7FE 0 F00 3E",
      "KX6P7760 1 00 01 00 1 200C 5100 3F00 27FC 27FF 42 27FF 30 B1B0 3F 7DE 0 F00 3E",
      "KX6P7730 2 00 02 00 0 F8C 2900 1F00 13FC 27FF 2 0 30 D21F 1F 3DE 0 F00 3E",
      "KX6P7730 3 00 02 00 1 F8C 2900 1E00 13FC 27FF 2 0 30 D31F 1E 3BE 0 F00 3E",
      "KX6P7750 4 00 03 00 0 288C 6100 5000 2FFC 2FFF 2 2FFF 30 A138 50 9FE 0 F00 3E",
      "KX6P7760B 5 00 04 00 0 200C 5100 3F00 27FC 27FF 42 27FF 30 B1B0 3F 7DE 0 F00 3E",
      "KX6P7730B 6 00 05 00 0 F8C 2900 1E00 13FC 27FF 2 0 30 D31F 1E 3BE 0 F00 3E",
      "KX6P7750B 7 00 06 00 0 288C 6100 5000 2FFC 2FFF 2 2FFF 30 A138 50 9FE 0 F00 3E",
      "KX6P77E89 8 00 07 00 0 3A8C 8100 7400 3FFC 3FFF 2 3FFF E0 8542 74 E7F 0 F00 3E",
      "KX6P7730C 9 00 08 00 0 F8C 2900 1E00 13FC 27FF 2 0 30 D31F 1E 3BE 0 F00 3E",
      "KX6P7713D A 00 09 00 0 D10 2100 1A00 FFC FFF 2 0 0 D69D C 33E 0 F00 3E",
      "KX6P7713D B 00 09 00 1 D10 2100 1A00 FFC FFF 2 0 0 D69D C 33E 0 F00 40",
      "KX48P728 C 01 20 00 3 0 10000 200 0 0 0 2 0 8000 40 400 0 0 40",
      "KX48P798 D 01 20 00 2 0 8000 100 0 0 0 1 0 C000 20 200 0 0 40",
      "KX48P778 E 01 20 00 1 0 4000 100 0 0 0 1 0 E000 10 100 0 0 40",
      "KX6P77E55B F 00 0A 00 0 3C10 8100 7600 3FFC 3FFF 2 3FFF 30 7ACC 3A 1D8 0 3F00 7",
      "KX48P715 10 02 20 00 0 7801 7800 F0 0 0 0 0 0 8000 1E0 1E0 0 0 1",
      "KX48P725B 11 03 20 00 0 0 10000 200 0 0 0 0 0 8000 400 400 0 0 1",
  };
  ASSERT_EQ(ChipParametersTable.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("parameter row " + std::to_string(i));
    const auto f = Split(expected[i]);
    // A row with a missing or extra column stops that row's checks instead of comparing shifted
    // fields.
    ASSERT_EQ(f.size(), 20u);
    const ChipParameters& p = ChipParametersTable[i];
    EXPECT_STREQ(p.chipName, f[0].c_str());
    EXPECT_EQ(p.index, Hex(f[1]));
    // The index column must equal the row's position, because profiles address ChipParametersTable
    // by index directly through firstVariant.
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.idBytes[0], Hex(f[2]));
    EXPECT_EQ(p.idBytes[1], Hex(f[3]));
    EXPECT_EQ(p.idBytes[2], Hex(f[4]));
    EXPECT_EQ(p.variantTag, Hex(f[5]));
    EXPECT_EQ(p.versionWordAddr, Hex(f[6]));
    EXPECT_EQ(p.imageSize, Hex(f[7]));
    EXPECT_EQ(p.userCodeBytes, Hex(f[8]));
    EXPECT_EQ(p.codeOptionAddr, Hex(f[9]));
    EXPECT_EQ(p.spareAddr, Hex(f[10]));
    EXPECT_EQ(p.securityMask, Hex(f[11]));
    EXPECT_EQ(p.eraseWaitFactor, Hex(f[12]));
    EXPECT_EQ(p.xtalMask, Hex(f[13]));
    EXPECT_EQ(p.blankCheckSum, Hex(f[14]));
    EXPECT_EQ(p.erasePageCount, Hex(f[15]));
    EXPECT_EQ(p.programBlockCount, Hex(f[16]));
    EXPECT_EQ(p.eraseStartAddr, Hex(f[17]));
    EXPECT_EQ(p.spare1, Hex(f[18]));
    EXPECT_EQ(p.spare2, Hex(f[19]));
  }
}

// Family codes, variant counts and first variants are decimal here, unlike the parameter rows.
// Family 8 has firstVariant "10", meaning parameter rows 10 and 11, both KX6P7713D, with tags 0
// and 1.
TEST(ChipCatalogue, FamilyProfilesStartWithExpectedValues) {
  // code leadChip bootPid version0..3 variantCount firstVariant
  const char* expected[] = {
      "0 KX6P7760 7300 00 01 00 00 2 0",     "1 KX6P7730 7400 00 02 00 00 2 2",
      "2 KX6P7750 7500 00 03 00 00 1 4",     "3 KX6P7760B 7600 00 04 00 00 2 5",
      "4 KX6P7730B 7700 00 05 00 00 2 6",    "5 KX6P7750B 7500 00 06 00 00 1 7",
      "6 KX6P77E80 75F0 00 07 00 00 1 8",    "7 KX6P7730C 7700 00 08 00 00 1 9",
      "8 KX6P7713D 7800 00 09 00 00 2 10",   "9 KX48P728 7900 20 01 00 03 1 12",
      "10 KX48P798 7900 20 01 00 02 1 13",   "11 KX48P778 7900 20 01 00 01 1 14",
      "12 KX6P77E55B 7B00 00 0A 00 00 1 15", "13 KX48P715 7010 20 02 00 00 1 16",
      "14 KX48P725B 7040 20 03 00 00 1 17",
  };
  ASSERT_EQ(FamilyProfileTable.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("family " + std::to_string(i));
    const auto f = Split(expected[i]);
    ASSERT_EQ(f.size(), 9u);
    const FamilyProfile& row = FamilyProfileTable[i];
    EXPECT_EQ(row.familyCode, std::stoi(f[0]));
    EXPECT_EQ(row.familyCode, static_cast<int>(i));
    EXPECT_STREQ(row.leadChip, f[1].c_str());
    // The same vendor id holds for every family; only the product id and the version bytes differ.
    EXPECT_EQ(row.bootVid, 0x0C45);
    EXPECT_EQ(row.bootPid, Hex(f[2]));
    // Fields 3 to 6 hold version bytes 0 to 3 in hexadecimal.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(row.bootVersion[b], Hex(f[3 + b])) << "byte " << b;
    EXPECT_EQ(row.variantCount, std::stoul(f[7]));
    EXPECT_EQ(row.firstVariant, std::stoul(f[8]));
    // A fresh profile points at its family's first variant: variantIndex is 0, params is
    // &ChipParametersTable[firstVariant], and no image is held yet.
    EXPECT_EQ(row.variantIndex, 0);
    EXPECT_EQ(row.params, &ChipParametersTable[row.firstVariant]);
    EXPECT_TRUE(row.image.empty());
    EXPECT_EQ(row.reserved, 0u);
  }
}

// LookupFamilyCode returns 0 for a name it does not know, which looks the same as family 0. Misses
// are therefore checked with FindFamilyCode, whose optional stays empty.
TEST(ChipCatalogue, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(LookupFamilyCode(""), 0);
  EXPECT_FALSE(FindFamilyCode("").has_value());
  // Both the lower-case "kx6p7764" and "KX48P72X" miss, so the comparison keeps letter case.
  EXPECT_EQ(LookupFamilyCode("kx6p7764"), 0);
  EXPECT_FALSE(FindFamilyCode("kx6p7764").has_value());
  EXPECT_FALSE(FindFamilyCode("KX48P72X").has_value());
  // Neither a prefix nor an extension of a name matches it.
  EXPECT_EQ(LookupFamilyCode("KX48P72xB"), 14);
  EXPECT_EQ(LookupFamilyCode("KX48P72x"), 9);
  EXPECT_FALSE(FindFamilyCode("KX48P72").has_value());
  EXPECT_FALSE(FindFamilyCode("KX48P72xBB").has_value());
  EXPECT_FALSE(FindFamilyCode("KX6P0000").has_value());
  // Reachable only through a package name, not through the list.
  EXPECT_EQ(FindFamilyCode("KX6P7755B"), 5);
  EXPECT_EQ(FindFamilyCode("KX6P77E89"), 6);
  // The first matching row decides; an absent name falls back to family 0.
  EXPECT_EQ(LookupFamilyCode("no such chip"), 0);
}

TEST(ChipCatalogue, WordSizeAndReportLengthPerFamily) {
  // The 32-bit set is 9, 10, 11, 13 and 14, while 64-byte reports start at code 9. That makes
  // family 12 an 8-bit family with 64-byte reports.
  for (int code = 0; code < kFamilyCount; ++code) {
    const bool is32 = code == 9 || code == 10 || code == 11 || code == 13 || code == 14;
    EXPECT_EQ(IsFamily32(code), is32) << code;
    EXPECT_EQ(ReportLengthForFamily(code), code >= 9 ? 64 : 8) << code;
  }
  // An 8-bit chip that still talks in 64-byte reports.
  const int e52 = LookupFamilyCode("KX6P77E52B");
  EXPECT_EQ(e52, 12);
  EXPECT_FALSE(IsFamily32(e52));
  EXPECT_EQ(ReportLengthForFamily(e52), 64);
  // An unknown name falls back to family 0 and so to 8-byte reports.
  EXPECT_EQ(ReportLengthForFamily(LookupFamilyCode("unknown")), 8);
  // FindFamilyProfile accepts codes 0 to 14 only and returns null outside that range.
  EXPECT_EQ(FindFamilyProfile(-1), nullptr);
  EXPECT_EQ(FindFamilyProfile(15), nullptr);
  EXPECT_EQ(FindFamilyProfile(14), &FamilyProfileTable[14]);
}

// The per-family facts that the rest of the program reads from the rule
// table, one row per family as the chip documentation states them:
// 32-bit, report payload, polled commands, fill byte, last boot-mode byte,
// level-0 security word, erase before programming, rolling digits per word.
TEST(FamilyRuleTable, EachFamilyAsDocumented) {
  // The columns are: code, word width, report length, command style, fill byte, last default
  // boot-mode byte, level-0 security word, the erase flag, and rolling digits per word. The byte
  // and word columns are read as hexadecimal by the lambda below.
  const std::vector<std::string> rows = {
      "0  8 8  direct FF 5B FFFF erase 4", "1  8 8  direct FF 5B FFFF erase 4",
      "2  8 8  direct FF 5B FFFF erase 4", "3  8 8  direct FF 5B FFFF erase 4",
      "4  8 8  direct FF 5B FFFF erase 4", "5  8 8  direct FF 5B FFFF erase 4",
      "6  8 8  polled FF 81 FFFF erase 4", "7  8 8  direct FF 5B FFFF erase 4",
      "8  8 8  direct FF 5B FFFF erase 4", "9  32 64 wide  FF 5B FFFF erase 8",
      "10 32 64 wide  FF 5B FFFF erase 8", "11 32 64 wide  FF 5B FFFF erase 8",
      "12 8 64 direct FF 5B FFFF erase 4", "13 32 64 wide  00 5B 0000 keep  8",
      "14 32 64 wide  00 5B 0000 keep  8",
  };
  // There is one row per family, so a family added to the rule table without a row here stops the
  // test.
  ASSERT_EQ(rows.size(), size_t{kFamilyCount});
  const auto hex = [](const std::string& f) { return static_cast<int>(std::strtol(f.c_str(), nullptr, 16)); };
  for (const std::string& row : rows) {
    const std::vector<std::string> f = Split(row);
    const int code = std::atoi(f[0].c_str());
    SCOPED_TRACE("family " + f[0]);
    const FamilyRules* r = FindFamilyRules(code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(IsFamily32(code), f[1] == "32");
    EXPECT_EQ(ReportLengthForFamily(code), std::atoi(f[2].c_str()));
    // "polled" maps to Polled8, "wide" maps to Direct64, and any other word, here "direct", maps
    // to Direct8.
    const CommandGeneration gen = f[3] == "polled" ? CommandGeneration::Polled8
                                  : f[3] == "wide" ? CommandGeneration::Direct64
                                                   : CommandGeneration::Direct8;
    EXPECT_EQ(r->generation, gen);
    EXPECT_EQ(r->fillByte, hex(f[4]));
    // Index 7 is the last byte of the family's default boot-mode command. Family 6 expects 0x81;
    // every other family expects 0x5B.
    EXPECT_EQ(DefaultBootModeCommand(code)[7], hex(f[5]));
    EXPECT_EQ(r->securityWordLevel0, hex(f[6]));
    EXPECT_EQ(r->erasesBeforeProgram, f[7] == "erase");
    EXPECT_EQ(r->rollingDigitsPerWord, std::atoi(f[8].c_str()));
    // The identity columns are those a run's profile starts from.
    const FamilyProfile& profile = FamilyProfileTable[static_cast<size_t>(code)];
    // The rule table and the profile table must agree on boot id, version and first parameter row,
    // since a run starts from the profile.
    EXPECT_EQ(profile.bootPid, r->bootPid);
    EXPECT_EQ(profile.bootVersion, r->bootVersion);
    EXPECT_EQ(profile.params, &ChipParametersTable[r->firstVariant]);
  }
  // FindFamilyRules accepts 0 to kFamilyCount minus 1 and returns null on either side.
  EXPECT_EQ(FindFamilyRules(-1), nullptr);
  EXPECT_EQ(FindFamilyRules(kFamilyCount), nullptr);
  // Outside the table: the common default command, 8-byte reports.
  EXPECT_EQ(DefaultBootModeCommand(kFamilyCount)[7], 0x5B);
  EXPECT_EQ(ReportLengthForFamily(kFamilyCount), 8);
}

// A run's copy of a family's profile.
FamilyProfile RunCopy(int code) { return FamilyProfileTable[static_cast<size_t>(code)]; }

TEST(ChipVariantSelection, SelectingByteChoosesRowAndVersionIsRecorded) {
  FamilyProfile row = RunCopy(0);
  // The selecting byte is added to the family's firstVariant. Family 0 starts at row 0, so 0x01
  // picks row 1 and sets variantIndex to 1. The four version bytes replace the profile's
  // bootVersion.
  ASSERT_TRUE(SelectChipVariant(row, {0x00, 0x01, 0x07, 0x01}, 0x01));
  EXPECT_EQ(row.variantIndex, 1);
  EXPECT_EQ(row.params, &ChipParametersTable[1]);
  EXPECT_EQ(row.bootVersion, (std::array<uint8_t, 4>{0x00, 0x01, 0x07, 0x01}));
  // The table keeps its values.
  EXPECT_EQ(FamilyProfileTable[0].params, &ChipParametersTable[0]);
  EXPECT_EQ(FamilyProfileTable[0].bootVersion[3], 0x00);

  // Family 3's second row is the first row of family 4; the table allows it.
  FamilyProfile row3 = RunCopy(3);
  // Family 3 starts at row 5, so 5 + 1 gives row 6, which is KX6P7730B, family 4's first row. The
  // selection is not bounded by variantCount.
  ASSERT_TRUE(SelectChipVariant(row3, {0x00, 0x04, 0x00, 0x01}, 0x01));
  EXPECT_EQ(row3.params, &ChipParametersTable[6]);
}

TEST(ChipVariantSelection, RowPastTheTableIsRefused) {
  // Family 14 starts at row 17, the last of 18 rows, so selecting 1 gives row 18 and is refused.
  // params and variantIndex stay as they were, but the version bytes are recorded anyway, so
  // bootVersion[2] reads 0x01 rather than the table's 0x00.
  FamilyProfile row = RunCopy(14);
  EXPECT_FALSE(SelectChipVariant(row, {0x20, 0x03, 0x01, 0x00}, 0x01));
  EXPECT_EQ(row.params, &ChipParametersTable[17]);
  EXPECT_EQ(row.variantIndex, 0);
  EXPECT_EQ(row.bootVersion[2], 0x01);
  // 8-bit wrap-around must not sneak back into the table.
  FamilyProfile row8 = RunCopy(8);
  EXPECT_FALSE(SelectChipVariant(row8, {0, 9, 0, 0xF6}, 0xF6));  // 10 + 246 would wrap to row 0
  // After the refusal, params still points at row 10, family 8's first row.
  EXPECT_EQ(row8.params, &ChipParametersTable[10]);
}

}  // namespace
}  // namespace zisp
