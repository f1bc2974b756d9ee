#pragma once
// The settings of one programming run. The window side fills them
// completely before the worker starts; the worker, the device flows and the
// sequences only read them (through the run's RunContext), except the saved
// control-state byte that the sequences update with the stage they enter.
#include <cstdint>
#include <string>

#include "image/chip_catalogue.h"

namespace zisp {

class EngineFrontEnd;

// Control ids the job names, kept for the window's benefit.
inline constexpr int32_t kProgressControlId = 1008;
inline constexpr int32_t kStatusControlId = 1010;

struct ProgrammingJob {
  int32_t deviceMask = 0;  // bit i = device i of the device table (bits 0..7)
  int32_t familyCode = 0;  // 0..14
  int32_t writeDelayMs = 0;
  int32_t eraseStepDelayMs = 0;
  int32_t progressDelayMs = 0;
  int32_t progressControlId = kProgressControlId;
  int32_t statusControlId = kStatusControlId;
  EngineFrontEnd* frontEnd = nullptr;  // where progress, stage and the end of the run go
  uint16_t targetVid = 0;
  uint16_t targetPid = 0;
  const uint8_t* passwordBytes = nullptr;  // 4 bytes of packed BCD, owned by the window
  uint8_t* savedUiFlags = nullptr;         // the window's saved control-state byte
  int32_t securityLevel = 0;               // 0..3
  std::string checkDeviceCmd;              // boot-mode command text, empty = default
};

// The speed values of a family code (its row of FamilyRuleTable); all zero
// for a code outside 0..14.
SpeedValues SpeedValuesForFamily(int familyCode);

// Which device flow a family runs (its row of FamilyRuleTable); none for a
// code outside 0..14.
DeviceFlowKind DeviceFlowForFamily(int familyCode);

// Sets familyCode and its three speed values.
void SetJobFamily(ProgrammingJob& job, int familyCode);

}  // namespace zisp
