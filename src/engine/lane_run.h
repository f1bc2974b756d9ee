#pragma once
// One unit programmed on a device link of its own: the building block of a
// gang run (every selected device at once) and of the station's lanes. Each
// unit gets a platform instance of its own (hid::platformForLane of the
// caller's platform: its own bus connection, its own kept hidraw descriptor),
// a link kept to the unit's lane, a run context with its own copy of the
// image and, with a rolling code, its own value from the ledger. The per-device reports, bytes and waits are
// those of a run of that one device (ProgramOneDevice).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/failure_reason.h"
#include "engine/front_end.h"
#include "engine/programming_job.h"
#include "hid/hid_platform.h"

namespace zisp {

class RollingCodeLedger;

struct LaneRunSettings {
  // Family, ids, password, security level, boot-mode command and pacing; the
  // device mask and the front end are not used, nor savedUiFlags (each unit
  // keeps a stage byte of its own).
  ProgrammingJob job;
  // The family's image buffer as loaded; every unit starts from a copy.
  std::vector<uint8_t> image;
  RollingCodeLedger* rolling = nullptr;  // each unit takes its own value when set
  // The platform the paths belong to: the one the caller listed the devices
  // on. Each unit runs on hid::platformForLane of it; null: the installed one.
  std::shared_ptr<hid::HidPlatform> platform;
};

struct LaneRunResult {
  bool programmed = false;
  bool received = false;     // it took image data (its rolling value is used up)
  FailureReason failure;     // empty when programmed
  std::string rollingValue;  // the value it was given; empty when none or given back
};

// Programs the unit at path (a path of settings.platform). frontEnd (may
// be null) hears this unit only; it is called from the calling thread.
LaneRunResult ProgramOnLane(const LaneRunSettings& settings, const std::string& path,
                            EngineFrontEnd* frontEnd);

// One device of a gang run: its position in the run's device table and path.
struct GangDevice {
  int index = 0;
  std::string path;
};

// Programs every device at once, each on a thread of its own with
// ProgramOnLane, and waits for all of them. The outcome names each device by
// its index; it succeeds only when every device was programmed and verified.
// The front end hears every device with its index (deviceStarting,
// setDeviceStage, setDeviceProgress, deviceFinished), one call at a time, from
// the devices' threads; runFinished is left to the caller.
RunOutcome RunGang(const LaneRunSettings& settings, const std::vector<GangDevice>& devices,
                   EngineFrontEnd* frontEnd);

}  // namespace zisp
