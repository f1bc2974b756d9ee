#pragma once
// program --record FILE: notes when each device of the run starts and ends
// and which unit it is, and appends one record line per device at the end of
// the run (engine/unit_record.h).
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/front_end.h"
#include "engine/unit_record.h"

namespace zisp::hid {
class HidLink;
}

namespace zisp::cli {

// What every line of a run shares: the chip, the firmware file's name and
// checksum, the security level and this program's version.
UnitRecord RunRecordBase(const std::string& chip, const std::string& file, int securityLevel);

class RunRecorder {
 public:
  // link: the run's link, whose device table names the units.
  explicit RunRecorder(const hid::HidLink& link) : link_(link) {}

  // Opens the file before the run, so that a record that cannot be kept stops
  // the run before any unit is touched.
  bool open(const std::string& path, std::string* error) { return file_.open(path, error); }

  // From the worker thread, around each device.
  void deviceStarting(int index);
  void deviceFinished(int index);

  // One line per device the run tried, in the order they ran. base holds what
  // the lines share (chip, image, security level, tool version);
  // rollingValue is the value patched into the image, empty when none; a
  // device with a value of its own (a gang run) is recorded with that.
  bool write(const RunOutcome& outcome, const UnitRecord& base, const std::string& rollingValue,
             std::string* error);

 private:
  struct Unit {
    std::string lane;
    std::string usbSerial;
    uint16_t vid = 0, pid = 0;
    std::chrono::steady_clock::time_point start, end;
    std::chrono::system_clock::time_point finished;
  };
  const hid::HidLink& link_;
  UnitRecordFile file_;
  std::mutex lock_;
  std::vector<int> order_;
  std::map<int, Unit> units_;
};

}  // namespace zisp::cli
