#pragma once
// The machine-readable side of program --json and station --json: one JSON
// object per line for each thing that happens to a unit (started, progress,
// finished) and one for the end of the run, so that another tool can follow
// a bench while it runs.
//
//   {"event":"deviceStarted","index":0,"lane":"usb-1-2","serial":"1-2"}
//   {"event":"progress","index":0,"lane":"usb-1-2","stage":"Programming","percent":40}
//   {"event":"deviceFinished","index":0,"lane":"usb-1-2","result":"failed","durationMs":812,
//    "failure":{"step":"Blank Check",...,"text":"..."}}
//   {"event":"runFinished",...}
#include <cstdint>
#include <string>

#include "engine/failure_reason.h"

namespace zisp::cli {

// The device's reason as a JSON object: the step, the command and its result
// code when one was involved, the checksums compared, the link's errno, and
// the whole reason as one text.
std::string FailureJson(const FailureReason& reason);

// Which unit an event is about. index < 0 leaves the key out (the station
// has lanes, not device-table positions), unit 0 too (only the station counts
// units); an empty serial or usbSerial is left out too.
struct UnitEventSubject {
  int index = -1;
  int unit = 0;
  std::string lane;
  std::string serial;     // the link's serial text of the device
  std::string usbSerial;  // the USB serial number, where the device has one
};

// Each returns one line, "\n" included.
std::string DeviceStartedEvent(const UnitEventSubject& unit);
std::string ProgressEvent(const UnitEventSubject& unit, const std::string& stage, int percent);
std::string DeviceFinishedEvent(const UnitEventSubject& unit, bool programmed, const FailureReason& failure,
                                int64_t durationMs, const std::string& rollingValue);

// The sequences report progress after every data report (2046 times for a
// family 0 chip); a machine needs a step every ten percent and each stage
// change, not a flood.
class ProgressThrottle {
 public:
  void reset() { *this = ProgressThrottle{}; }
  // Notes the stage (StageName text; empty while none was reached).
  void setStage(const std::string& stage) { stage_ = stage; }
  const std::string& stage() const { return stage_; }
  // True when this position is worth an event: a new stage or a new tens
  // digit (100 included).
  bool worthReporting(int percent);

 private:
  std::string stage_;
  std::string reportedStage_;
  int reportedTens_ = -1;
  bool reportedAny_ = false;
};

}  // namespace zisp::cli
