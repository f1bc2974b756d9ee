#include "engine/programming_job.h"

namespace zisp {

SpeedValues SpeedValuesForFamily(int familyCode) {
  switch (familyCode) {
    case 0: case 3: case 12:
      return {17, 0, 1};
    case 1: case 4: case 7: case 8: case 9: case 10: case 11:
      return {11, 0, 1};
    case 2: case 5:
      return {30, 0, 1};
    case 6:
      return {38, 0, 1};
    case 13: case 14:
      return {11, 0, 8};
    default:
      return {};
  }
}

DeviceFlowKind DeviceFlowForFamily(int familyCode) {
  switch (familyCode) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12:
      return DeviceFlowKind::Flow8;
    case 9: case 10: case 11: case 13: case 14:
      return DeviceFlowKind::Flow32;
    default:
      return DeviceFlowKind::None;
  }
}

void SetJobFamily(ProgrammingJob& job, int familyCode) {
  const SpeedValues speed = SpeedValuesForFamily(familyCode);
  job.familyCode = familyCode;
  job.eraseStepDelayMs = speed.eraseStepDelayMs;
  job.writeDelayMs = speed.writeDelayMs;
  job.progressDelayMs = speed.progressDelayMs;
}

}  // namespace zisp
