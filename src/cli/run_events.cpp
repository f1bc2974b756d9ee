/*
 * Builds the JSON lines for unit events. Each event function opens an object with its "event" key,
 * appends the subject keys from SubjectKeys and then its own fields, and ends with a newline.
 * FailureJson nests the failure object inside a finished event. ProgressThrottle decides which
 * progress positions get an event, by remembering the last reported stage and tens digit.
 */
#include "cli/run_events.h"

#include "cli/cli_output.h"

namespace zisp::cli {

namespace {

// Every key starts with a comma, so the result goes right after the opening "event" key. lane is
// always written, even when empty; unit, index and the serials are left out when unset.
std::string SubjectKeys(const UnitEventSubject& unit) {
  std::string keys;
  if (unit.unit > 0) keys += ",\"unit\":" + std::to_string(unit.unit);
  if (unit.index >= 0) keys += ",\"index\":" + std::to_string(unit.index);
  keys += ",\"lane\":" + jsonString(unit.lane);
  if (!unit.serial.empty()) keys += ",\"serial\":" + jsonString(unit.serial);
  if (!unit.usbSerial.empty()) keys += ",\"usbSerial\":" + jsonString(unit.usbSerial);
  return keys;
}

}  // namespace

// Only step and text are always present. The other keys appear only when the reason carries them;
// for example, an errno of 0 or an unset received checksum is left out.
std::string FailureJson(const FailureReason& r) {
  std::string json = "{\"step\":" + jsonString(FailureStepName(r.step));
  if (!r.command.empty()) json += ",\"command\":" + jsonString(r.command);
  if (r.resultCode) json += ",\"result\":" + jsonString(ResultCodeName(*r.resultCode));
  if (r.received) json += ",\"received\":" + std::to_string(*r.received);
  if (r.expected) json += ",\"expected\":" + std::to_string(*r.expected);
  if (r.linkErrno != 0) json += ",\"errno\":" + std::to_string(r.linkErrno);
  if (!r.detail.empty()) json += ",\"detail\":" + jsonString(r.detail);
  return json + ",\"text\":" + jsonString(FailureReasonText(r)) + "}";
}

std::string DeviceStartedEvent(const UnitEventSubject& unit) {
  return "{\"event\":\"deviceStarted\"" + SubjectKeys(unit) + "}\n";
}

std::string ProgressEvent(const UnitEventSubject& unit, const std::string& stage, int percent) {
  return "{\"event\":\"progress\"" + SubjectKeys(unit) + ",\"stage\":" + jsonString(stage) +
         ",\"percent\":" + std::to_string(percent) + "}\n";
}

std::string DeviceFinishedEvent(const UnitEventSubject& unit, bool programmed, const FailureReason& failure,
                                int64_t durationMs, const std::string& rollingValue) {
  // result depends on programmed alone. The failure object is added only for a failed unit, so a
  // passed unit's failure argument never shows.
  std::string line = "{\"event\":\"deviceFinished\"" + SubjectKeys(unit) +
                     ",\"result\":" + (programmed ? "\"passed\"" : "\"failed\"") +
                     ",\"durationMs\":" + std::to_string(durationMs);
  if (!rollingValue.empty()) line += ",\"rollingValue\":" + jsonString(rollingValue);
  if (!programmed) line += ",\"failure\":" + FailureJson(failure);
  return line + "}\n";
}

bool ProgressThrottle::worthReporting(int percent) {
  // For example, 40 to 49 share tens 4, so after 40 the next event in the same stage comes at 50.
  // Percent 100 gives tens 10, apart from 90 to 99.
  const int tens = percent / 10;  // 100 is a tens digit of its own
  // reportedAny_ makes the first call after construction or reset report whatever it gets. A stage
  // change reports even within the same tens.
  if (reportedAny_ && stage_ == reportedStage_ && tens == reportedTens_) return false;
  reportedAny_ = true;
  reportedStage_ = stage_;
  reportedTens_ = tens;
  return true;
}

}  // namespace zisp::cli
