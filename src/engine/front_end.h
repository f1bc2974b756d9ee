#pragma once
// How the programming engine reaches whoever shows a run to the user (the
// window, or a command-line front end). Every call comes from the worker
// thread and returns only after the front end has dealt with it, so the
// engine never races ahead of what the user sees.
#include <array>
#include <cstdint>
#include <string>

#include "engine/failure_reason.h"

namespace zisp {

// Texts of the two questions/notices the engine raises during a run.
inline constexpr const char* kReturnBootModeFailedText = "Return Boot Mode Failed!!";
inline constexpr const char* kXtalMismatchQuestion =
    "X'tal setting in code option does not match!! Do you want to continue?";

struct RunOutcome {
  bool succeeded = false;      // every selected device was programmed
  uint32_t attemptedMask = 0;  // device-table positions the run tried (bit i = device i)
  uint32_t failedMask = 0;     // those among them that failed
  // Devices that took image data (and with it the rolling code, when one was
  // patched in), whether or not they went on to verify.
  uint32_t receivedMask = 0;
  // Why each failed device failed, by device-table position; the entries of
  // the other positions stay empty (FailureStep::None).
  std::array<FailureReason, 8> failures{};
  // A gang run gives each device its own rolling value: the value of each
  // position, empty when none (a run of one after another patches one value
  // for the whole run, which the front end holds).
  std::array<std::string, 8> rollingValues{};

  uint32_t programmedMask() const { return attemptedMask & ~failedMask; }
};

// The line a front end shows under the failure message of a run: each
// failed device with its reason ("Device 0 failed at Blank Check: checksum
// 0000, expected FFFF"; several joined with "; "), or that no device was
// selected. Empty for a run that succeeded.
std::string RunFailureSummary(const RunOutcome& outcome);

class EngineFrontEnd {
 public:
  virtual ~EngineFrontEnd() = default;

  // Progress of the current step, 0..100; returns once it is displayed.
  virtual void setProgress(int percent) = 0;
  // Stage index (see Stage in engine/reporting.h); 4..7 leave the text as it is.
  virtual void setStage(int stage) = 0;
  // The device would not switch to its boot loader; blocks until acknowledged.
  virtual void showReturnBootModeFailed() = 0;
  // A Yes/No question (caption "Error"); true for Yes. Blocks until answered.
  virtual bool askXtalQuestion(const std::string& text) = 0;
  // A selected device is about to be programmed, and how it ended (failure
  // is empty when it was programmed). Optional: a front end that shows one
  // line per device overrides them.
  virtual void deviceStarting(int /*index*/) {}
  virtual void deviceFinished(int /*index*/, bool /*programmed*/, const FailureReason& /*failure*/) {}
  // A gang run (several devices at once) names the device of each stage and
  // progress step; by default they go where a run of one device sends them.
  virtual void setDeviceStage(int /*index*/, int stage) { setStage(stage); }
  virtual void setDeviceProgress(int /*index*/, int percent) { setProgress(percent); }
  // The run is over; the last call of a run.
  virtual void runFinished(const RunOutcome& outcome) = 0;
};

}  // namespace zisp
