/*
 * Defines the constant catalogue tables and the look-ups over them. Chip names map to family codes
 * through ChipFamilyTable; family codes index FamilyRuleTable and FamilyProfileTable, which is
 * derived from it, and each profile points at its family's first ChipParametersTable row. A
 * compile-time check ties every rule row to the parameter table, so a bad edit fails the build. At
 * run time SelectChipVariant moves a run's own profile copy to the variant the device reports.
 */
#include "image/chip_catalogue.h"

namespace zisp {

// Display names only. The last four entries repeat one placeholder and lie past
// kShownChipNameCount.
const std::array<const char*, kChipNameListSize> ChipNameList = {
    "KX6P7764",   "KX6P77644",  "KX6P77674",  "KX6P7769",  "KX6P77694", "KX6P7766",   "KX6P7734",
    "KX6P77374",  "KX6P7733",   "KX6P7759",   "KX6P77594", "KX6P7755",  "KX6P7764B",  "KX6P77644B",
    "KX6P77674B", "KX6P7769B",  "KX6P77694B", "KX6P7766B", "KX6P7734B", "KX6P77344B", "KX6P77374B",
    "KX6P7733B",  "KX6P7730C",  "KX6P7713D",  "KX48P72x",  "KX48P79x",  "KX48P77x",   "KX6P77E55B",
    "KX6P77E52B", "KX6P77E59B", "KX6P77E53B", "KX48P71x",  "KX48P72xB", "KX6P0000",   "KX6P0000",
    "KX6P0000",   "KX6P0000",
};

// A view of the first 33 entries, pointing into the static array, so it stays valid for the whole
// run.
std::span<const char* const> ShownChipNames() {
  return std::span<const char* const>(ChipNameList.data(), kShownChipNameCount);
}

// Several chips share a family code, and a name's code comes from its first matching row.
const std::array<ChipFamilyEntry, kChipFamilyTableSize> ChipFamilyTable = {{
    {0, "KX6P7764"},    {0, "KX6P77644"},   {0, "KX6P77674"},   {0, "KX6P7769"},   {0, "KX6P77694"},
    {0, "KX6P7766"},    {1, "KX6P7734"},    {1, "KX6P77374"},   {1, "KX6P7733"},   {2, "KX6P7759"},
    {2, "KX6P77594"},   {2, "KX6P7755"},    {3, "KX6P7764B"},   {3, "KX6P77644B"}, {3, "KX6P77674B"},
    {3, "KX6P7769B"},   {3, "KX6P77694B"},  {3, "KX6P7766B"},   {4, "KX6P7734B"},  {4, "KX6P77344B"},
    {4, "KX6P77374B"},  {4, "KX6P7733B"},   {5, "KX6P7755B"},   {6, "KX6P77E89"},  {7, "KX6P7730C"},
    {8, "KX6P7713D"},   {9, "KX48P72x"},    {10, "KX48P79x"},   {11, "KX48P77x"},  {12, "KX6P77E55B"},
    {12, "KX6P77E52B"}, {12, "KX6P77E59B"}, {12, "KX6P77E53B"}, {13, "KX48P71x"},  {14, "KX48P72xB"},
}};

// clang-format off
const std::array<ChipParameters, kChipParametersCount> ChipParametersTable = {{
  // chipName       idx   idBytes             tag verAddr imgSize  user    cOpt    spare   sec   eraseW  xtal  blank   pages  blocks start spare1  spare2
  {"KX6P7760",     0x00, {0x00, 0x01, 0x00}, 0, 0x200C, 0x5100,  0x4000, 0x27FC, 0x27FF, 0x42, 0x27FF, 0x30, 0xB0B0, 0x40,  0x7FE, 0,    0xF00,  0x3E},
  {"KX6P7760",     0x01, {0x00, 0x01, 0x00}, 1, 0x200C, 0x5100,  0x3F00, 0x27FC, 0x27FF, 0x42, 0x27FF, 0x30, 0xB1B0, 0x3F,  0x7DE, 0,    0xF00,  0x3E},
  {"KX6P7730",     0x02, {0x00, 0x02, 0x00}, 0, 0xF8C,  0x2900,  0x1F00, 0x13FC, 0x27FF, 0x02, 0,      0x30, 0xD21F, 0x1F,  0x3DE, 0,    0xF00,  0x3E},
  {"KX6P7730",     0x03, {0x00, 0x02, 0x00}, 1, 0xF8C,  0x2900,  0x1E00, 0x13FC, 0x27FF, 0x02, 0,      0x30, 0xD31F, 0x1E,  0x3BE, 0,    0xF00,  0x3E},
  {"KX6P7750",     0x04, {0x00, 0x03, 0x00}, 0, 0x288C, 0x6100,  0x5000, 0x2FFC, 0x2FFF, 0x02, 0x2FFF, 0x30, 0xA138, 0x50,  0x9FE, 0,    0xF00,  0x3E},
  {"KX6P7760B",    0x05, {0x00, 0x04, 0x00}, 0, 0x200C, 0x5100,  0x3F00, 0x27FC, 0x27FF, 0x42, 0x27FF, 0x30, 0xB1B0, 0x3F,  0x7DE, 0,    0xF00,  0x3E},
  {"KX6P7730B",    0x06, {0x00, 0x05, 0x00}, 0, 0xF8C,  0x2900,  0x1E00, 0x13FC, 0x27FF, 0x02, 0,      0x30, 0xD31F, 0x1E,  0x3BE, 0,    0xF00,  0x3E},
  {"KX6P7750B",    0x07, {0x00, 0x06, 0x00}, 0, 0x288C, 0x6100,  0x5000, 0x2FFC, 0x2FFF, 0x02, 0x2FFF, 0x30, 0xA138, 0x50,  0x9FE, 0,    0xF00,  0x3E},
  {"KX6P77E89",    0x08, {0x00, 0x07, 0x00}, 0, 0x3A8C, 0x8100,  0x7400, 0x3FFC, 0x3FFF, 0x02, 0x3FFF, 0xE0, 0x8542, 0x74,  0xE7F, 0,    0xF00,  0x3E},
  {"KX6P7730C",    0x09, {0x00, 0x08, 0x00}, 0, 0xF8C,  0x2900,  0x1E00, 0x13FC, 0x27FF, 0x02, 0,      0x30, 0xD31F, 0x1E,  0x3BE, 0,    0xF00,  0x3E},
  {"KX6P7713D",    0x0A, {0x00, 0x09, 0x00}, 0, 0xD10,  0x2100,  0x1A00, 0xFFC,  0xFFF,  0x02, 0,      0x00, 0xD69D, 0xC,   0x33E, 0,    0xF00,  0x3E},
  {"KX6P7713D",    0x0B, {0x00, 0x09, 0x00}, 1, 0xD10,  0x2100,  0x1A00, 0xFFC,  0xFFF,  0x02, 0,      0x00, 0xD69D, 0xC,   0x33E, 0,    0xF00,  0x40},
  {"KX48P728",     0x0C, {0x01, 0x20, 0x00}, 3, 0,      0x10000, 0x200,  0,      0,      0x00, 2,      0x00, 0x8000, 0x40,  0x400, 0,    0,      0x40},
  {"KX48P798",     0x0D, {0x01, 0x20, 0x00}, 2, 0,      0x8000,  0x100,  0,      0,      0x00, 1,      0x00, 0xC000, 0x20,  0x200, 0,    0,      0x40},
  {"KX48P778",     0x0E, {0x01, 0x20, 0x00}, 1, 0,      0x4000,  0x100,  0,      0,      0x00, 1,      0x00, 0xE000, 0x10,  0x100, 0,    0,      0x40},
  {"KX6P77E55B",   0x0F, {0x00, 0x0A, 0x00}, 0, 0x3C10, 0x8100,  0x7600, 0x3FFC, 0x3FFF, 0x02, 0x3FFF, 0x30, 0x7ACC, 0x3A,  0x1D8, 0,    0x3F00, 0x07},
  {"KX48P715",     0x10, {0x02, 0x20, 0x00}, 0, 0x7801, 0x7800,  0xF0,   0,      0,      0x00, 0,      0x00, 0x8000, 0x1E0, 0x1E0, 0,    0,      0x01},
  {"KX48P725B",    0x11, {0x03, 0x20, 0x00}, 0, 0,      0x10000, 0x200,  0,      0,      0x00, 0,      0x00, 0x8000, 0x400, 0x400, 0,    0,      0x01},
}};
// clang-format on

namespace {

// The profiles come from the rule table's identity columns.
constexpr std::array<FamilyProfile, kFamilyCount> kFamilyProfileDefaults = [] {
  // Builds one profile per family code from its rule row: bootVid is always kBootVid, variantIndex
  // is 0, params is the family's first parameter row, and there is no image. Family 8, for
  // example, has firstVariant 10 and starts at parameter row 10.
  std::array<FamilyProfile, kFamilyCount> t{};
  for (size_t code = 0; code < t.size(); ++code) {
    const FamilyRules& r = FamilyRuleTable[code];
    // clang-format off
    t[code] = FamilyProfile{r.leadChip, static_cast<int32_t>(code), kBootVid, r.bootPid, r.bootVersion,
                            r.variantCount, r.firstVariant, /*variantIndex=*/0,
                            &ChipParametersTable[r.firstVariant], /*image=*/{}, /*reserved=*/0};
    // clang-format on
  }
  return t;
}();

// Every row's identity and variant range must fit the parameter table, and a
// row's report size must fit its command generation.
constexpr bool RulesConsistent() {
  // For a 32-bit row, the width, flow, command generation, 64-byte report and 8 rolling digits
  // must all agree. An 8-bit row must have none of the 32-bit values and 4 digits, but may still
  // use 64-byte reports, as family 12 does. The last row, family 14, passes the range test
  // exactly: 17 + 1 = 18.
  for (size_t code = 0; code < FamilyRuleTable.size(); ++code) {
    const FamilyRules& r = FamilyRuleTable[code];
    if (r.firstVariant + r.variantCount > kChipParametersCount) return false;
    if (r.reportLength != 8 && r.reportLength != 64) return false;
    const bool wide = r.width == ChipWidth::Bits32;
    if (wide != (r.flow == DeviceFlowKind::Flow32)) return false;
    if (wide != (r.generation == CommandGeneration::Direct64)) return false;
    if (wide && r.reportLength != 64) return false;
    if (r.rollingDigitsPerWord != (wide ? 8 : 4)) return false;
  }
  return true;
}
// Checked at compile time, so an inconsistent row fails the build instead of a run.
static_assert(RulesConsistent(), "a family row contradicts itself or the parameter table");

}  // namespace

// Constant-initialised, so it is usable from any other static initialiser.
constinit const std::array<FamilyProfile, kFamilyCount> FamilyProfileTable = kFamilyProfileDefaults;

// The code is checked in signed form first, so a negative code never reaches the size_t index.
const FamilyProfile* FindFamilyProfile(int code) {
  if (code < 0 || code >= kFamilyCount) return nullptr;
  return &FamilyProfileTable[static_cast<size_t>(code)];
}

// Compares each entry exactly, case included. No entry is empty, so an empty name finds nothing.
std::optional<FamilyCode> FindFamilyCode(std::string_view chipName) {
  for (const ChipFamilyEntry& entry : ChipFamilyTable) {
    if (chipName == entry.chipName) return entry.familyCode;
  }
  return std::nullopt;
}

// A missing name gives 0, which cannot be told apart from a family-0 chip such as "KX6P7764";
// callers that must know use FindFamilyCode.
FamilyCode LookupFamilyCode(std::string_view chipName) { return FindFamilyCode(chipName).value_or(0); }

bool IsFamily32(int code) {
  const FamilyRules* rules = FindFamilyRules(code);
  return rules != nullptr && rules->width == ChipWidth::Bits32;
}

// Family 12 gives 64 although it is 8-bit, family 0 gives 8, and code 15 falls back to 8.
int ReportLengthForFamily(int code) {
  const FamilyRules* rules = FindFamilyRules(code);
  return rules != nullptr ? rules->reportLength : 8;
}

// Family 6 gives a last byte of 0x81, every other family 0x5B, and an out-of-range code
// kBootModeLastByte.
BootModeCommand DefaultBootModeCommand(int familyCode) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  return MakeBootModeCommand(rules != nullptr ? rules->bootModeLastByte : kBootModeLastByte);
}

bool SelectChipVariant(FamilyProfile& profile, const std::array<uint8_t, 4>& versionAnswer,
                       uint8_t selectingByte) {
  FamilyProfile* row = &profile;
  // Version bytes 2 and 3 are stored before the range check, so they are kept even when the call
  // returns false.
  row->bootVersion[2] = versionAnswer[2];
  row->bootVersion[3] = versionAnswer[3];
  // The sum is taken without 8-bit wrap-around: a large device byte must not
  // come back round to a low row of another family. Anything past the last
  // parameter row is refused.
  const int index = row->firstVariant + selectingByte;
  // Family 8 (firstVariant 10) with byte 1 selects row 11. Family 14 (firstVariant 17) with byte 1
  // gives 18 and is refused.
  if (index >= kChipParametersCount) return false;
  // index is below 18 here, so narrowing it to uint8_t keeps it whole.
  row->variantIndex = static_cast<uint8_t>(index);
  row->params = &ChipParametersTable[index];
  return true;
}

}  // namespace zisp
