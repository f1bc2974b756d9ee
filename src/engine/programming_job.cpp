/*
 * Looks up a family's speed values and device flow in its FamilyRules row, returning zero speeds
 * and no flow for an unknown code. SetJobFamily copies the family code and its three delays into a
 * job and changes nothing else.
 */
#include "engine/programming_job.h"

namespace zisp {

SpeedValues SpeedValuesForFamily(int familyCode) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  return rules != nullptr ? rules->speed : SpeedValues{};
}

DeviceFlowKind DeviceFlowForFamily(int familyCode) {
  const FamilyRules* rules = FindFamilyRules(familyCode);
  return rules != nullptr ? rules->flow : DeviceFlowKind::None;
}

void SetJobFamily(ProgrammingJob& job, int familyCode) {
  const SpeedValues speed = SpeedValuesForFamily(familyCode);
  job.familyCode = familyCode;
  job.eraseStepDelayMs = speed.eraseStepDelayMs;
  job.writeDelayMs = speed.writeDelayMs;
  job.progressDelayMs = speed.progressDelayMs;
}

}  // namespace zisp
