#pragma once
// The chip catalogue: every chip the tool can program, its family code, the
// boot loader identity of each family and the memory/programming parameters of
// each chip variant.
//
// ChipNameList, ChipFamilyTable and ChipParametersTable never change. The
// family profiles are partly rewritten while a run is in progress (boot
// version bytes 2-3, variantIndex, params, image); they live in one
// module-level table. No lock guards it: only one run exists at a time and the
// window thread writes `image` before the worker starts.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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
  uint32_t codeOptionAddr;   // word address of the 4-word code option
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

struct FamilyProfile {
  const char* leadChip;
  int32_t familyCode;
  uint16_t bootVid;
  uint16_t bootPid;
  // Bytes 2 and 3 are rewritten with what the device reported.
  std::array<uint8_t, 4> bootVersion;
  uint8_t variantCount;
  uint8_t firstVariant;
  uint8_t variantIndex;             // run-time
  const ChipParameters* params;     // run-time; every consumer reads parameters here
  std::span<uint8_t> image;         // run-time; empty until the first run sets it
  uint32_t reserved;
};

// The run-time table, indexed by family code.
extern std::array<FamilyProfile, kFamilyCount> FamilyProfileTable;

// The values the table starts with; ResetFamilyProfiles() copies them back.
const std::array<FamilyProfile, kFamilyCount>& FamilyProfileDefaults();
void ResetFamilyProfiles();

// Row of a family code, nullptr outside 0..14.
FamilyProfile* FindFamilyProfile(int code);

// Exact, case-sensitive search of ChipFamilyTable in row order; 0 when the
// name is absent (the empty name included).
FamilyCode LookupFamilyCode(std::string_view chipName);

// The same search without the fall-back: nullopt when the name is absent.
std::optional<FamilyCode> FindFamilyCode(std::string_view chipName);

// Families 9, 10, 11, 13 and 14 are the 32-bit chips.
bool IsFamily32(int code);

// HID feature-report payload length of a family: 64 from code 9 up, else 8.
int ReportLengthForFamily(int code);

// Records the device's boot-loader version answer in the family row and picks
// the parameter row firstVariant + selectingByte. Returns false, leaving
// variantIndex/params untouched, when the code is unknown or the row would lie
// past the last parameter row (the sum is not wrapped to 8 bits).
// Version bytes 2 and 3 are stored in either case.
bool SelectChipVariant(int code, const std::array<uint8_t, 4>& versionAnswer,
                       uint8_t selectingByte);

}  // namespace zisp
