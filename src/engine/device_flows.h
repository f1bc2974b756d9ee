#pragma once
// The per-device flows: from a device running its user firmware to the end
// of a programming sequence. The worker selects the device on the run's link
// before it calls a flow.
#include <cstdint>
#include <optional>

#include "engine/failure_reason.h"
#include "engine/flow_state.h"
#include "engine/run_context.h"

namespace zisp {

// Families 0..8 and 12. True when the device was programmed and verified; on
// false, `why` (when given) says where and why the device failed.
bool RunDeviceFlow(RunContext& run, FailureReason* why = nullptr);
// Families 9, 10, 11, 13 and 14.
bool RunDeviceFlow32(RunContext& run, FailureReason* why = nullptr);

// How the image's boot-loader version compares with the device's.
struct VersionMatch {
  bool equal = false;        // all four bytes
  bool sameFamily = false;   // bytes 0 and 1
  bool unversioned = false;  // image bytes 0, 1 and 2 all zero
};

VersionMatch CompareVersions(uint32_t imageVersion, uint32_t deviceVersion);

// The rule of an 8-bit family: which sequence runs for this comparison and
// boot-loader variant (D3); nothing when the case is not accepted.
std::optional<SequenceId> ChooseSequence8(int familyCode, const VersionMatch& match, uint8_t d3);

// Why ChooseSequence8 refused a case: the image's version, or the boot
// loader's variant (a case that another variant would have taken).
FailureReason RefusedCase8(int familyCode, const VersionMatch& match, uint8_t d3, uint32_t imageVersion,
                           uint32_t deviceVersion);

// Runs a sequence by its id.
bool RunSequence(SequenceId id, RunContext& run, FailureReason* why = nullptr);

}  // namespace zisp
