/*
 * Checks, after the boot-mode entry, that the device now on the run's lane can still be the unit
 * the run started with, and follows that unit when it re-enumerated. DevicesOnLane lists the
 * lane's HID interfaces with their ids and USB serial. Mismatch tells why one of them cannot be
 * the unit. ConfirmLaneUnit polls the lane every 20 ms until the unit's own path is back, a new
 * path of it is selected on the link, or the wait runs out.
 */
#include "engine/lane_identity.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/failure_reason.h"
#include "engine/run_context.h"
#include "hid/device_lane.h"
#include "hid/hid_link.h"
#include "hid/hid_platform.h"
#include "image/chip_catalogue.h"

namespace zisp {

namespace {

struct OnLane {
  std::string path;
  uint16_t vid = 0, pid = 0;
  std::string usbSerial;
};

// The interfaces on the lane with their ids, read without opening where the
// platform lists them (hidraw, the bus, the fake all do).
std::vector<OnLane> DevicesOnLane(hid::HidPlatform& platform, const std::string& lane) {
  std::vector<OnLane> found;
  for (const hid::HidInterfaceEntry& entry : platform.listInterfaces(hid::HidInterfaceClass::Hid)) {
    if (hid::DeviceLane(entry.path) != lane) continue;
    OnLane d{entry.path, entry.vid, entry.pid, platform.usbSerialNumber(entry.path)};
    // When the listing did not carry the ids, the interface is opened for a query only; one that
    // cannot be opened or read is left out of the list instead of failing the run.
    if (!entry.idsKnown) {
      const hid::HidHandle h = platform.open(entry.path, hid::OpenMode::Query);
      if (h == hid::kInvalidHandle) continue;
      hid::HidAttributes attrs;
      const bool read = platform.attributes(h, attrs);
      platform.close(h);
      if (!read) continue;
      d.vid = attrs.vid;
      d.pid = attrs.pid;
    }
    found.push_back(std::move(d));
  }
  return found;
}

std::string Ids(uint16_t vid, uint16_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", vid, pid);
  return text;
}

// Why d cannot be the run's unit; empty when it can.
std::string Mismatch(const OnLane& d, const RunContext& run, const LaneUnit& unit, uint16_t bootVid,
                     uint16_t bootPid) {
  // Either pair passes: the job's target ids, or the family's boot-loader ids a re-enumerated unit
  // shows.
  const bool target = d.vid == run.job.targetVid && d.pid == run.job.targetPid;
  const bool boot = d.vid == bootVid && d.pid == bootPid;
  if (!target && !boot) {
    return "ids " + Ids(d.vid, d.pid) + " are neither the target's " +
           Ids(run.job.targetVid, run.job.targetPid) + " nor the boot loader's " + Ids(bootVid, bootPid);
  }
  // Serials are compared only when both sides have one, so a unit that had none at the start
  // passes on its ids alone.
  if (!unit.usbSerial.empty() && !d.usbSerial.empty() && d.usbSerial != unit.usbSerial) {
    return "USB serial \"" + d.usbSerial + "\" where the unit had \"" + unit.usbSerial + "\"";
  }
  return {};
}

}  // namespace

bool ConfirmLaneUnit(RunContext& run, const FailureNote& note, int returnWaitMs) {
  // A run without a lane has nothing to confirm.
  if (!run.lane) return true;
  LaneUnit& unit = *run.lane;
  hid::HidLink& link = run.link();
  const std::shared_ptr<hid::HidPlatform> platform = link.platform();
  const FamilyProfile* row = FindFamilyProfile(run.job.familyCode);
  // A family code missing from the profile table leaves the boot ids at 0000:0000.
  const uint16_t bootVid = row ? row->bootVid : 0;
  const uint16_t bootPid = row ? row->bootPid : 0;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(returnWaitMs);
  for (;;) {
    const std::vector<OnLane> onLane = DevicesOnLane(*platform, unit.lane);
    std::optional<OnLane> fit;
    for (const OnLane& d : onLane) {
      // One device on the lane that cannot be the unit ends the run at once, even when the unit
      // itself is also there.
      if (const std::string why = Mismatch(d, run, unit, bootVid, bootPid); !why.empty()) {
        return note.fail(RuleFailure(FailureStep::BootModeEntry,
                                     "a different unit appeared on lane " + unit.lane + ": " + why));
      }
      // The interface the run talks to wins over another one of the unit.
      if (!fit || d.path == unit.path) fit = d;
    }
    if (fit && fit->path == unit.path) return true;
    if (fit) {
      // Re-enumerated: look the unit up again on this lane and go on with it.
      link.find(fit->vid, fit->pid);
      for (int i = 0; i < link.deviceCount(); ++i) {
        ZTR_HID_DEVICE rec{};
        if (link.device(i, &rec) && fit->path == rec.path) {
          run.selectDevice(i);
          unit.path = fit->path;
          return true;
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return note.fail(
          RuleFailure(FailureStep::BootModeEntry,
                      "the unit on lane " + unit.lane + " did not come back after the boot-mode entry"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zisp
