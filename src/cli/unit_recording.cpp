/*
 * Collects the timing and identity of each device during a program run and turns them into record
 * lines afterwards. The worker thread calls deviceStarting and deviceFinished around each device,
 * filling a map keyed by device-table index under the mutex. write then walks the indices in
 * first-start order, skips those the outcome did not attempt, and appends one UnitRecord per
 * device built from the shared fields of RunRecordBase.
 */
#include "cli/unit_recording.h"

#include <filesystem>

#include "engine/failure_reason.h"
#include "hid/device_lane.h"
#include "hid/hid_link.h"

namespace zisp::cli {

UnitRecord RunRecordBase(const std::string& chip, const std::string& file, int securityLevel) {
  UnitRecord r;
  r.chip = chip;
  // Only the file name is stored, without its folder, while the checksum is taken from the full
  // path.
  r.imageFile = std::filesystem::path(file).filename().string();
  r.imageChecksum = FileChecksum(file);
  r.securityLevel = securityLevel;
  r.toolVersion = ZISP_VERSION;
  return r;
}

void RunRecorder::deviceStarting(int index) {
  // The device table still holds the unit as the run found it.
  ZTR_HID_DEVICE dev{};
  Unit unit;
  // If the index is not in the link's device table, the unit keeps an empty lane and serial and
  // zero ids, but it is still timed and recorded.
  if (link_.device(index, &dev)) {
    unit.lane = zisp::hid::DeviceLane(dev.path);
    unit.usbSerial = link_.platform()->usbSerialNumber(dev.path);
    unit.vid = dev.attributes.VendorID;
    unit.pid = dev.attributes.ProductID;
  }
  unit.start = std::chrono::steady_clock::now();
  // end equals start until deviceFinished, so a device that never finishes records a duration of 0
  // ms.
  unit.end = unit.start;
  unit.finished = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(lock_);
  // A restarted index keeps its first place in order_, but its data is replaced.
  if (!units_.count(index)) order_.push_back(index);
  units_[index] = unit;
}

void RunRecorder::deviceFinished(int index) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = units_.find(index);
  // A finish without a matching start is ignored.
  if (it == units_.end()) return;
  it->second.end = std::chrono::steady_clock::now();
  it->second.finished = std::chrono::system_clock::now();
}

bool RunRecorder::write(const RunOutcome& outcome, const UnitRecord& base, const std::string& rollingValue,
                        std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  for (int index : order_) {
    // Bit n of each outcome mask stands for device index n; for example, index 3 tests 0x8.
    const uint32_t bit = 1u << index;
    if (!(outcome.attemptedMask & bit)) continue;
    const Unit& unit = units_[index];
    UnitRecord r = base;
    r.lane = unit.lane;
    r.usbSerial = unit.usbSerial;
    r.vid = unit.vid;
    r.pid = unit.pid;
    r.finishedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(unit.finished.time_since_epoch()).count();
    r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(unit.end - unit.start).count();
    r.passed = !(outcome.failedMask & bit);
    // The failure fields are filled only for a failed unit whose reason reports failed().
    if (const FailureReason& why = outcome.failures[static_cast<size_t>(index)]; !r.passed && why.failed()) {
      r.failureStep = FailureStepName(why.step);
      r.failureReason = FailureReasonText(why);
    }
    // The value counts as written once the unit took image data, as the
    // rolling code's own rule has it, whether or not it verified.
    if (outcome.receivedMask & bit) {
      const std::string& own = outcome.rollingValues[static_cast<size_t>(index)];
      // A gang run's own per-device value takes precedence; otherwise the run-wide value is used,
      // which may be empty.
      r.rollingValue = own.empty() ? rollingValue : own;
    }
    // Stops at the first line that cannot be appended, so earlier units stay written and later
    // ones are not.
    if (!file_.append(r, error)) return false;
  }
  return true;
}

}  // namespace zisp::cli
