/*
 * Polls the bench for attached units, sorts them into lanes by their lane name and programs each
 * lane's unit on a worker thread of its own, adding every finished unit to the pass or fail
 * totals. A lane moves from Waiting to Running when a matching unit appears. It becomes Done once
 * its worker has set finished and run() has joined it. It returns to Waiting only after no
 * matching unit has been seen for the settle time. ParallelLaneProgrammer gives each unit its own
 * copy of one shared LaneRunSettings, and UnitFrontEnd passes the engine's callbacks on to the
 * station's front end for that unit.
 */
#include "engine/station.h"

#include <algorithm>
#include <set>
#include <thread>

#include "common/device_lock.h"
#include "common/os.h"
#include "engine/front_end.h"
#include "engine/lane_run.h"
#include "engine/programming_job.h"
#include "engine/reporting.h"
#include "hid/hid_platform.h"
#include "image/chip_catalogue.h"

namespace zisp {

namespace {

// The engine's view of a run, turned into the station's view of one unit.
class UnitFrontEnd : public EngineFrontEnd {
 public:
  UnitFrontEnd(const StationUnit& unit, StationFrontEnd& station) : unit_(unit), station_(station) {}
  void setProgress(int percent) override { station_.unitProgress(unit_, stage_, percent); }
  // Only a stage that StageName knows replaces the stored name; for any other stage, progress
  // keeps being reported under the previous name.
  void setStage(int stage) override {
    if (const char* name = StageName(stage)) stage_ = name;
  }
  void showReturnBootModeFailed() override { station_.showReturnBootModeFailed(unit_); }
  bool askXtalQuestion(const std::string& text) override { return station_.askXtalQuestion(unit_, text); }
  // Deliberately empty: the station reports the end of a unit through unitFinished in the worker
  // thread instead.
  void runFinished(const RunOutcome&) override {}

 private:
  const StationUnit& unit_;
  StationFrontEnd& station_;
  std::string stage_;
};

// Each unit on a link, a run context and a platform instance of its own
// (ProgramOnLane): units on several lanes run side by side.
class ParallelLaneProgrammer : public LaneProgrammer {
 public:
  explicit ParallelLaneProgrammer(const StationSettings& settings) {
    lane_.image = settings.image;
    lane_.rolling = settings.rolling;
    lane_.platform = settings.platform;
    SetJobFamily(lane_.job, settings.familyCode);
    password_ = settings.password;
    // The job points into this programmer's own password_ array, and every per-unit copy of lane_
    // keeps that pointer, so the programmer must outlive all runs.
    lane_.job.passwordBytes = password_.data();
    lane_.job.securityLevel = settings.securityLevel;
    lane_.job.checkDeviceCmd = settings.checkDeviceCmd;
  }

  void program(StationUnit& unit, StationFrontEnd& frontEnd) override {
    unit.started = std::chrono::steady_clock::now();
    frontEnd.unitStarted(unit);
    // Per-unit copy: the target VID/PID of one unit never reaches lane_, which lanes running side
    // by side all copy from.
    LaneRunSettings settings = lane_;
    settings.job.targetVid = unit.vid;
    settings.job.targetPid = unit.pid;
    UnitFrontEnd engineFrontEnd(unit, frontEnd);
    const LaneRunResult result = ProgramOnLane(settings, unit.path, &engineFrontEnd);
    unit.programmed = result.programmed;
    unit.received = result.received;
    unit.failure = result.failure;
    unit.rollingValue = result.rollingValue;
  }

 private:
  LaneRunSettings lane_;
  std::array<uint8_t, 4> password_{};
};

}  // namespace

std::unique_ptr<LaneProgrammer> MakeLaneProgrammer(const StationSettings& settings) {
  return std::make_unique<ParallelLaneProgrammer>(settings);
}

struct Station::Lane {
  enum class State { Waiting, Running, Done };
  std::string name;
  State state = State::Waiting;
  // Last time a unit was seen here (or its run ended): a finished lane counts
  // as emptied once nothing has been seen for unplugSettleMs.
  std::chrono::steady_clock::time_point lastSeen;
  bool refusalShown = false;
  StationUnit unit;
  std::unique_ptr<DeviceLock> lock;
  std::thread worker;
  std::atomic<bool> finished{false};
};

Station::Station(StationSettings settings, StationFrontEnd& frontEnd,
                 std::unique_ptr<LaneProgrammer> programmer)
    : settings_(std::move(settings)), frontEnd_(frontEnd), programmer_(std::move(programmer)) {
  // The platform is filled in before MakeLaneProgrammer runs, because the default programmer
  // copies settings_.platform.
  if (!settings_.platform) settings_.platform = hid::currentPlatform();
  if (!programmer_) programmer_ = MakeLaneProgrammer(settings_);
  if (!settings_.locks) settings_.locks = makeDeviceLocks();
}

Station::~Station() {
  for (auto& lane : lanes_) {
    // Lanes that run() already joined are no longer joinable; this waits only for workers still
    // running.
    if (lane->worker.joinable()) lane->worker.join();
  }
}

void Station::startUnit(Lane& lane, const AttachedDevice& device) {
  const std::string location = settings_.platform->location(device.path);
  std::unique_ptr<DeviceLock> held;
  // An empty location takes no lock, and the unit is programmed without one.
  if (!location.empty()) {
    LockAttempt attempt = settings_.locks->tryLock(location);
    if (!attempt.lock) {
      // Another program works on this unit: leave it, look again later.
      if (!lane.refusalShown) {
        frontEnd_.laneRefused(lane.name, attempt.busy ? DeviceBusyText(lane.name, attempt.holder)
                                                      : "cannot lock " + lane.name + ": " + attempt.error);
      }
      // The refusal is shown once while it lasts; a successful start resets the flag.
      lane.refusalShown = true;
      return;
    }
    held = std::move(attempt.lock);
  }
  lane.refusalShown = false;
  lane.lock = std::move(held);
  lane.unit = StationUnit{};
  StationUnit& unit = lane.unit;
  // Units are numbered from 1, and started_ is also the tally that run() compares with
  // settings_.count.
  unit.number = ++started_;
  unit.lane = lane.name;
  unit.path = device.path;
  unit.usbSerial = device.usbSerial;
  unit.vid = device.vid;
  unit.pid = device.pid;
  unit.started = std::chrono::steady_clock::now();
  lane.state = Lane::State::Running;
  // Cleared before the thread starts, so that run() cannot see the previous unit's true and join
  // too early.
  lane.finished = false;
  // The captured Lane reference stays valid because each Lane lives on the heap and lanes_ never
  // drops one.
  lane.worker = std::thread([this, &lane] {
    os::TightenTimerSlack();
    programmer_->program(lane.unit, frontEnd_);
    lane.unit.ended = std::chrono::steady_clock::now();
    lane.unit.finishedAt = std::chrono::system_clock::now();
    frontEnd_.unitFinished(lane.unit);
    lane.finished = true;
  });
}

StationTotals Station::run() {
  const FamilyProfile* profile = FindFamilyProfile(settings_.familyCode);
  const int payload = ReportLengthForFamily(settings_.familyCode);
  const auto isUnit = [&](const AttachedDevice& d) {
    // A unit must have the family's report length and either the target VID/PID or the family's
    // boot-loader VID/PID.
    if (d.reportPayload != payload) return false;
    if (d.vid == settings_.targetVid && d.pid == settings_.targetPid) return true;
    return profile != nullptr && d.vid == profile->bootVid && d.pid == profile->bootPid;
  };
  const auto settle = std::chrono::milliseconds(settings_.unplugSettleMs);
  std::set<std::string> refusedLanes;

  for (;;) {
    auto now = std::chrono::steady_clock::now();
    bool running = false;
    for (auto& lane : lanes_) {
      if (lane->state == Lane::State::Running && lane->finished) {
        lane->worker.join();
        lane->lock.reset();
        lane->state = Lane::State::Done;
        lane->lastSeen = now;
        ++totals_.units;
        // Increments whichever of passed or failed the outcome selects.
        ++(lane->unit.programmed ? totals_.passed : totals_.failed);
      }
      running = running || lane->state == Lane::State::Running;
    }
    // A count of 0 means no limit. With a count of 5, scanning stops after the fifth start, and
    // the loop ends once no lane is still running.
    const bool countReached = settings_.count > 0 && started_ >= settings_.count;
    if (stopping_ || countReached) {
      if (!running) break;
    } else {
      const BenchScan scan = ScanBench(*settings_.platform);
      now = std::chrono::steady_clock::now();
      std::set<std::string> seen;
      for (const AttachedDevice& device : scan.devices) {
        // Only the first matching device of each lane in a scan is used; devices without a lane
        // are skipped.
        if (!isUnit(device) || device.lane.empty() || !seen.insert(device.lane).second) continue;
        auto it =
            std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& l) { return l->name == device.lane; });
        if (it == lanes_.end()) {
          if (static_cast<int>(lanes_.size()) >= settings_.maxLanes) {
            // refusedLanes reports each lane name over the limit only once per run.
            if (refusedLanes.insert(device.lane).second) {
              frontEnd_.laneRefused(device.lane,
                                    "more lanes than --lanes " + std::to_string(settings_.maxLanes));
            }
            continue;
          }
          lanes_.push_back(std::make_unique<Lane>());
          lanes_.back()->name = device.lane;
          it = std::prev(lanes_.end());
        }
        Lane& lane = **it;
        if (lane.state != Lane::State::Running) lane.lastSeen = now;
        // Checked again for each device, because a start earlier in the same scan may already have
        // reached the count.
        if (lane.state == Lane::State::Waiting && !(settings_.count > 0 && started_ >= settings_.count)) {
          startUnit(lane, device);
        }
      }
      for (auto& lane : lanes_) {
        // With a 500 ms settle, a Done lane empty for 600 ms goes back to Waiting; a finished unit
        // still plugged in keeps refreshing lastSeen and is not programmed again.
        if (lane->state == Lane::State::Done && !seen.count(lane->name) && now - lane->lastSeen >= settle) {
          lane->state = Lane::State::Waiting;
          frontEnd_.laneEmptied(lane->name);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settings_.pollMs));
  }
  return totals_;
}

}  // namespace zisp
