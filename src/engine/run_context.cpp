/*
 * Sets up a run's context with the fixed option-page bytes, and for each run resets the flow
 * values and answers and takes a fresh copy of the family's profile.
 */
#include "engine/run_context.h"

#include <algorithm>

#include "hid/hid_link.h"

namespace zisp {

RunContext::RunContext(hid::HidLink& link) : isp(link) {
  const auto& fixed = OptionPageFixedContent();
  std::copy(fixed.begin(), fixed.end(), optionPage.begin());
}

bool RunContext::startFamily(int familyCode) {
  flow = FlowValues{};
  answer64.fill(0);
  const FamilyProfile* row = FindFamilyProfile(familyCode);
  if (row == nullptr) {
    profile = FamilyProfile{};
    return false;
  }
  profile = *row;
  // The copied row's image is replaced by this run's own buffer for the family.
  profile.image = image.bufferFor(familyCode);
  return true;
}

void RunContext::selectDevice(int index) {
  link().selectDevice(index);
  selectedDevice_ = link().currentIndex();
}

}  // namespace zisp
