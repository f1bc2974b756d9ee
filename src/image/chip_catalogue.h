#pragma once
// The chip catalogue: every chip the tool can program, its family code, the
// rules of each family and the memory/programming parameters of each chip
// variant.
//
// FamilyRuleTable is the one place where a family's behaviour is decided:
// its boot loader identity, word width, report size, command generation,
// device flow, sequence rule, fill byte, security handling, boot-mode command,
// pacing and rolling-code width. Nothing else in the program tests a family
// code; it reads the row. ChipNameList, ChipFamilyTable, ChipParametersTable,
// FamilyRuleTable and FamilyProfileTable never change.
//
// FamilyProfileTable holds each family's identity from the rule table, with
// its first parameter row and no image. A run works on its own copy of its
// family's row (the engine's run context), which it completes with what the
// device reports (boot version bytes 2-3, variantIndex, params) and the
// run's image; the table itself is never written.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "isp/boot_mode.h"
#include "isp/isp_command.h"

namespace zisp {

using FamilyCode = int32_t;

inline constexpr int kChipNameListSize = 37;
// Entries past this count hold a placeholder and are never offered.
inline constexpr int kShownChipNameCount = 33;
inline constexpr int kChipFamilyTableSize = 35;
inline constexpr int kFamilyCount = 15;
inline constexpr int kChipParametersCount = 18;

// Names offered in the CHIP LIST, in display order.
extern const std::array<const char*, kChipNameListSize> ChipNameList;

// The names actually shown (the first 33 entries of ChipNameList).
std::span<const char* const> ShownChipNames();

struct ChipFamilyEntry {
  int32_t familyCode;
  const char* chipName;
};

// Searched in row order by the family look-ups.
extern const std::array<ChipFamilyEntry, kChipFamilyTableSize> ChipFamilyTable;

struct ChipParameters {
  const char* chipName;
  uint8_t index;
  std::array<uint8_t, 3> idBytes;
  uint8_t variantTag;
  uint32_t versionWordAddr;  // word address of the 4 version bytes in a KX6 image
  uint32_t imageSize;
  uint32_t userCodeBytes;
  uint32_t codeOptionAddr;  // word address of the 4-word code option
  uint32_t spareAddr;
  uint16_t securityMask;
  uint32_t eraseWaitFactor;
  uint16_t xtalMask;
  uint16_t blankCheckSum;
  uint32_t erasePageCount;
  uint32_t programBlockCount;
  uint32_t eraseStartAddr;
  uint32_t spare1;
  uint32_t spare2;
};

extern const std::array<ChipParameters, kChipParametersCount> ChipParametersTable;

// Word width of a family's chips: it decides the firmware file (KX6 or
// HEX/BIN), the image buffer, the package checksum and the device flow.
enum class ChipWidth : uint8_t { Bits8, Bits32 };

enum class DeviceFlowKind : uint8_t { None, Flow8, Flow32 };

// The programming sequences a flow can choose.
enum class SequenceId : uint8_t {
  None,
  Basic,
  BasicEnc,
  XtalCheck,
  Polled,
  NoOption,
  OptionPages,
  OptionPages64,
  Seq32,
};

// How an 8-bit flow compares the image's boot-loader version with the
// device's: all four bytes, or only the two that name the family.
enum class VersionTest : uint8_t { Equal, SameFamily };

// Which sequence an 8-bit flow runs. When the version test passes, the
// boot-loader variant (version byte 3) picks `variant0` or `variant1`; when it
// fails, a variant-0 device still takes an unversioned image (image version
// bytes 0-2 zero) with `unversioned0`. None means the case is refused.
// 32-bit rows name their one sequence in `variant0`.
struct SequenceRule {
  VersionTest test = VersionTest::Equal;
  SequenceId variant0 = SequenceId::None;
  SequenceId variant1 = SequenceId::None;
  SequenceId unversioned0 = SequenceId::None;
};

// How the 32-bit code-security word is handled.
enum class SecurityMode : uint8_t {
  CodeOption,     // 8-bit chips: security bits of the code option, left as the device has them
  AfterVerify,    // written with the encryption command after the verify
  KeepLevel,      // a device protected at another level is refused; written only when it changes
  BeforeProgram,  // written by the flow before the sequence, not after it
};

// Pacing waits of a family, in milliseconds.
struct SpeedValues {
  int32_t eraseStepDelayMs = 0;
  int32_t writeDelayMs = 0;
  int32_t progressDelayMs = 0;
};

// One family: every per-family fact the program decides on.
struct FamilyRules {
  const char* leadChip;
  uint16_t bootPid;                    // the boot loader's vendor id is kBootVid
  std::array<uint8_t, 4> bootVersion;  // as the boot loader answers it
  uint8_t variantCount;                // ChipParametersTable rows of the family
  uint8_t firstVariant;                // its first row
  ChipWidth width;
  uint8_t reportLength;          // HID feature-report payload: 8 or 64
  CommandGeneration generation;  // of the commands (data reports follow reportLength)
  DeviceFlowKind flow;
  SequenceRule sequence;
  uint8_t fillByte;  // image bytes that a HEX/BIN file leaves out
  SecurityMode security;
  uint16_t securityWordLevel0;  // 32-bit security word of level 0
  bool erasesBeforeProgram;     // 32-bit: password, erase and blank check first
  uint8_t programSettleMs;      // 32-bit: wait after the program command
  uint8_t bootModeLastByte;     // last byte of the default boot-mode command
  // A product id on which the boot loader answers only to kBootVid; 0 = none.
  uint16_t bootVidOnlyPid;
  SpeedValues speed;
  uint8_t rollingDigitsPerWord;  // 4 (16-bit words) or 8 (32-bit words)
};

inline constexpr uint16_t kBootVid = 0x0C45;

namespace family_rows {
inline constexpr SequenceRule kSeq32 = {VersionTest::Equal, SequenceId::Seq32, SequenceId::None,
                                        SequenceId::None};

constexpr FamilyRules Row8(const char* lead, uint16_t pid, std::array<uint8_t, 4> version, uint8_t count,
                           uint8_t first, SequenceRule rule, SpeedValues speed) {
  return FamilyRules{lead,
                     pid,
                     version,
                     count,
                     first,
                     ChipWidth::Bits8,
                     8,
                     CommandGeneration::Direct8,
                     DeviceFlowKind::Flow8,
                     rule,
                     0xFF,
                     SecurityMode::CodeOption,
                     0xFFFF,
                     true,
                     0,
                     0x5B,
                     0,
                     speed,
                     4};
}

constexpr FamilyRules Row32(const char* lead, uint16_t pid, std::array<uint8_t, 4> version, uint8_t first,
                            uint8_t fill, SecurityMode security, uint16_t level0, bool erases,
                            uint8_t settleMs, SpeedValues speed) {
  return FamilyRules{lead,
                     pid,
                     version,
                     1,
                     first,
                     ChipWidth::Bits32,
                     64,
                     CommandGeneration::Direct64,
                     DeviceFlowKind::Flow32,
                     kSeq32,
                     fill,
                     security,
                     level0,
                     erases,
                     settleMs,
                     0x5B,
                     0,
                     speed,
                     8};
}
}  // namespace family_rows

// Indexed by family code. The 8-bit rows differ only where a column is
// spelled out after Row8.
inline constexpr std::array<FamilyRules, kFamilyCount> FamilyRuleTable = [] {
  using enum SequenceId;
  using family_rows::Row8;
  using family_rows::Row32;
  constexpr VersionTest kEqual = VersionTest::Equal;
  constexpr VersionTest kSame = VersionTest::SameFamily;
  std::array<FamilyRules, kFamilyCount> t = {{
      Row8("KX6P7760", 0x7300, {0x00, 0x01, 0x00, 0x00}, 2, 0, {kEqual, XtalCheck, XtalCheck, XtalCheck},
           {17, 0, 1}),
      Row8("KX6P7730", 0x7400, {0x00, 0x02, 0x00, 0x00}, 2, 2, {kEqual, BasicEnc, Basic, BasicEnc},
           {11, 0, 1}),
      Row8("KX6P7750", 0x7500, {0x00, 0x03, 0x00, 0x00}, 1, 4, {kEqual, XtalCheck, None, None}, {30, 0, 1}),
      Row8("KX6P7760B", 0x7600, {0x00, 0x04, 0x00, 0x00}, 2, 5, {kEqual, XtalCheck, None, XtalCheck},
           {17, 0, 1}),
      Row8("KX6P7730B", 0x7700, {0x00, 0x05, 0x00, 0x00}, 2, 6, {kEqual, Basic, None, BasicEnc}, {11, 0, 1}),
      Row8("KX6P7750B", 0x7500, {0x00, 0x06, 0x00, 0x00}, 1, 7, {kEqual, XtalCheck, None, None}, {30, 0, 1}),
      Row8("KX6P77E80", 0x75F0, {0x00, 0x07, 0x00, 0x00}, 1, 8, {kEqual, Polled, None, None}, {38, 0, 1}),
      Row8("KX6P7730C", 0x7700, {0x00, 0x08, 0x00, 0x00}, 1, 9, {kEqual, Basic, None, BasicEnc}, {11, 0, 1}),
      Row8("KX6P7713D", 0x7800, {0x00, 0x09, 0x00, 0x00}, 2, 10, {kSame, NoOption, OptionPages, None},
           {11, 0, 1}),
      Row32("KX48P728", 0x7900, {0x20, 0x01, 0x00, 0x03}, 12, 0xFF, SecurityMode::AfterVerify, 0xFFFF, true,
            0, {11, 0, 1}),
      Row32("KX48P798", 0x7900, {0x20, 0x01, 0x00, 0x02}, 13, 0xFF, SecurityMode::AfterVerify, 0xFFFF, true,
            0, {11, 0, 1}),
      Row32("KX48P778", 0x7900, {0x20, 0x01, 0x00, 0x01}, 14, 0xFF, SecurityMode::AfterVerify, 0xFFFF, true,
            0, {11, 0, 1}),
      Row8("KX6P77E55B", 0x7B00, {0x00, 0x0A, 0x00, 0x00}, 1, 15, {kSame, OptionPages64, None, None},
           {17, 0, 1}),
      Row32("KX48P715", 0x7010, {0x20, 0x02, 0x00, 0x00}, 16, 0x00, SecurityMode::KeepLevel, 0x0000, false,
            20, {11, 0, 8}),
      Row32("KX48P725B", 0x7040, {0x20, 0x03, 0x00, 0x00}, 17, 0x00, SecurityMode::BeforeProgram, 0x0000,
            false, 20, {11, 0, 8}),
  }};
  // The family-6 boot loader speaks the polled generation, has its own
  // boot-mode command and answers on product id 7509 only to its own vendor.
  t[6].generation = CommandGeneration::Polled8;
  t[6].bootModeLastByte = 0x81;
  t[6].bootVidOnlyPid = 0x7509;
  // An 8-bit chip that talks in 64-byte reports (commands stay 8 bytes).
  t[12].reportLength = 64;
  return t;
}();

// The row of a family code, nullptr outside 0..14.
constexpr const FamilyRules* FindFamilyRules(int code) {
  return code >= 0 && code < kFamilyCount ? &FamilyRuleTable[static_cast<size_t>(code)] : nullptr;
}

struct FamilyProfile {
  const char* leadChip;
  int32_t familyCode;
  uint16_t bootVid;
  uint16_t bootPid;
  // Bytes 2 and 3 are rewritten with what the device reported.
  std::array<uint8_t, 4> bootVersion;
  uint8_t variantCount;
  uint8_t firstVariant;
  uint8_t variantIndex;          // a run's copy: the variant the device reported
  const ChipParameters* params;  // a run's copy: every consumer reads parameters here
  std::span<uint8_t> image;      // a run's copy: the run's image; empty in the table
  uint32_t reserved;
};

// Indexed by family code.
extern const std::array<FamilyProfile, kFamilyCount> FamilyProfileTable;

// Row of a family code, nullptr outside 0..14.
const FamilyProfile* FindFamilyProfile(int code);

// Exact, case-sensitive search of ChipFamilyTable in row order; 0 when the
// name is absent (the empty name included).
FamilyCode LookupFamilyCode(std::string_view chipName);

// The same search without the fall-back: nullopt when the name is absent.
std::optional<FamilyCode> FindFamilyCode(std::string_view chipName);

// The 32-bit chips (families 9, 10, 11, 13 and 14 today); false for a code
// outside 0..14.
bool IsFamily32(int code);

// HID feature-report payload length of a family (64 for the 32-bit families
// and family 12, 8 for the rest); 8 for a code outside 0..14.
int ReportLengthForFamily(int code);

// The boot-mode command a family's user firmware answers to when the package
// names none; the common default for a code outside 0..14.
BootModeCommand DefaultBootModeCommand(int familyCode);

// Records the device's boot-loader version answer in a run's copy of its
// family's profile and picks the parameter row firstVariant + selectingByte.
// Returns false, leaving variantIndex/params untouched, when the row would lie
// past the last parameter row (the sum is not wrapped to 8 bits). Version
// bytes 2 and 3 are stored in either case.
bool SelectChipVariant(FamilyProfile& profile, const std::array<uint8_t, 4>& versionAnswer,
                       uint8_t selectingByte);

}  // namespace zisp
