#pragma once
// The production station: waits for units on the bench, programs each new
// unit as it is plugged in, and never programs a unit twice while it stays
// plugged in.
//
// A unit is a lane (the USB port, hid::DeviceLane) plus its presence: the
// station programs what it finds on a lane once, then waits until the lane
// has been empty for a moment (unplugSettleMs) before a unit there counts as
// new. The moment covers the re-enumerations of the unit's own run (boot
// loader and back to its user firmware), which a person cannot match by
// pulling a board and plugging another.
//
// The front end is told everything (units starting, progress, ending, lanes
// emptied); the station prints nothing.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bench_scan.h"
#include "engine/failure_reason.h"

namespace zisp {
namespace hid {
class HidPlatform;
}

class DeviceLocks;
class RollingCodeLedger;

struct StationSettings {
  int familyCode = 0;
  // The family's image buffer as loaded from the firmware file; each unit
  // starts from it (the sequences write code options into the buffer).
  std::vector<uint8_t> image;
  std::array<uint8_t, 4> password{};  // packed BCD
  // The ids of a unit in its user firmware; units already in their boot
  // loader show the family's boot-loader ids and are taken too.
  uint16_t targetVid = 0x0C45, targetPid = 0x7903;
  int securityLevel = 0;
  std::string checkDeviceCmd;  // boot-mode command text, empty = the family's
  int maxLanes = 8;            // lanes served; units on further ports are left alone
  int count = 0;               // stop after this many units; 0 = until stopped
  int pollMs = 100;
  int unplugSettleMs = 1000;
  RollingCodeLedger* rolling = nullptr;  // each unit takes its own value when set
  std::shared_ptr<DeviceLocks> locks;    // the run locks; the platform's own when null
  // The bench: where units are looked for, locked by location and
  // programmed; the installed platform when null.
  std::shared_ptr<hid::HidPlatform> platform;
};

// One unit as the station saw it.
struct StationUnit {
  int number = 0;  // 1, 2, ... in the order the units started
  std::string lane;
  std::string path;
  std::string usbSerial;  // empty when the device has none
  uint16_t vid = 0, pid = 0;
  std::string rollingValue;  // the value patched in for it; empty when none
  bool received = false;     // it took image data (the rolling value is used up)
  bool programmed = false;
  FailureReason failure;  // empty when programmed
  std::chrono::steady_clock::time_point started, ended;
  std::chrono::system_clock::time_point finishedAt;
};

// Called from the lanes' threads and the station's own; a front end guards
// its output itself.
class StationFrontEnd {
 public:
  virtual ~StationFrontEnd() = default;
  // The unit's run begins (a lane may wait for its turn before).
  virtual void unitStarted(const StationUnit& unit) = 0;
  // stage: the stage name (StageName), empty before the first stage.
  virtual void unitProgress(const StationUnit& unit, const std::string& stage, int percent) = 0;
  virtual void unitFinished(const StationUnit& unit) = 0;
  // The unit on a finished lane was taken away: the next one there is new.
  virtual void laneEmptied(const std::string& /*lane*/) {}
  // A lane the station leaves alone: past --lanes, or held by another program.
  virtual void laneRefused(const std::string& /*lane*/, const std::string& /*why*/) {}
  // The X'tal question of a unit; the station has no one to ask by default.
  virtual bool askXtalQuestion(const StationUnit& /*unit*/, const std::string& /*text*/) { return false; }
  virtual void showReturnBootModeFailed(const StationUnit& /*unit*/) {}
};

// Programs one unit on its lane and fills in how it ended (programmed,
// received, failure). It tells the front end unitStarted (and sets
// unit.started) when the unit's run begins, and its progress; the station
// tells unitFinished. Called from the lanes' threads at the same time.
class LaneProgrammer {
 public:
  virtual ~LaneProgrammer() = default;
  virtual void program(StationUnit& unit, StationFrontEnd& frontEnd) = 0;
};

// Every unit on a device link, a run context and a platform instance of its
// own (hid::platformForLane of the settings' platform), so the lanes run side
// by side; the unit's image is the settings' image with its own rolling value.
std::unique_ptr<LaneProgrammer> MakeLaneProgrammer(const StationSettings& settings);

struct StationTotals {
  int units = 0;
  int passed = 0;
  int failed = 0;
};

class Station {
 public:
  Station(StationSettings settings, StationFrontEnd& frontEnd,
          std::unique_ptr<LaneProgrammer> programmer = nullptr);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Waits for units and programs them until stop() or until settings.count
  // units have ended; units that run when the stop comes are finished first.
  StationTotals run();
  // From any thread (a signal handler sets a flag that a thread passes on).
  void stop() { stopping_ = true; }

 private:
  struct Lane;
  void startUnit(Lane& lane, const AttachedDevice& device);

  StationSettings settings_;
  StationFrontEnd& frontEnd_;
  std::unique_ptr<LaneProgrammer> programmer_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  StationTotals totals_;
  int started_ = 0;
};

}  // namespace zisp
