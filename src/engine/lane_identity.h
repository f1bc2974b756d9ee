#pragma once
// Lane identity: a run on a lane (a gang member, a station unit) programs the
// unit it found on that port and no other. The unit may re-enumerate when it
// enters its boot loader (a new node, the boot loader's ids, the same port);
// after the boot-mode entry the run looks for it on the same lane only, and a
// device there that cannot be this unit ends the run before anything is sent
// to it.
#include <cstdint>
#include <string>

namespace zisp {

class FailureNote;
class RunContext;

// The unit a lane run programs, as the run found it at its start.
struct LaneUnit {
  std::string lane;       // hid::DeviceLane of the path
  std::string path;       // the interface the run talks to; follows a re-enumeration
  std::string usbSerial;  // as the platform told at the start; empty when none
};

// How long a unit that left its lane at the boot-mode entry may take to show
// up there again (a USB re-enumeration takes a few hundred milliseconds).
inline constexpr int kLaneReturnWaitMs = 5000;

// After the boot-mode entry of run.lane: the device on the lane must carry the
// job's target ids or the family's boot-loader ids and, when the unit had a
// USB serial number, the same one. A unit that re-enumerated is selected on
// the run's link at its new path. False, noted, when a different unit sits on
// the lane ("a different unit appeared on lane X: ...") or none came back
// within returnWaitMs. No report is sent here.
bool ConfirmLaneUnit(RunContext& run, const FailureNote& note, int returnWaitMs = kLaneReturnWaitMs);

}  // namespace zisp
