#pragma once
// The window side of a run: Start (checks, device look-up, device choice,
// image refresh, job, worker) and the end of the run (device link closed,
// rolling code advanced, controls restored, outcome logged). The window and
// the command-line front end both drive runs through this class, on the
// thread that owns the window state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/device_lock.h"
#include "engine/device_lookup.h"
#include "engine/front_end.h"
#include "engine/programming_job.h"
#include "engine/programming_worker.h"
#include "engine/reporting.h"
#include "engine/run_context.h"
#include "image/rolling_code.h"
#include "image/rolling_code_ledger.h"

namespace zisp {

struct FirmwareImage;

// What needs the window (or a person) during Start and the end of a run.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A modal message box with an OK button; returns when it is closed. An
  // empty caption means the application's own title.
  virtual void showMessage(const std::string& text, const std::string& caption) = 0;
  // The device list dialog over the serials of the attached devices (every
  // row ticked when it opens, see DeviceListSelection): the mask of the ticked
  // rows 0..7 on OK, nothing on Cancel.
  virtual std::optional<uint32_t> chooseDevices(const std::vector<std::string>& serials) = 0;
  // Sets the window's control-state byte (bits in engine/reporting.h) and
  // applies it to the controls.
  virtual void setControlState(uint8_t flags) = 0;
  // Adds a line to the log list and selects it.
  virtual void appendLogLine(const std::string& text) = 0;
  // Gives the keyboard focus to the main window.
  virtual void focusMainWindow() {}
};

enum class StartResult {
  Started,
  AlreadyRunning,  // a run is in progress; nothing happened
  BadPassword,     // "Wrong Password Format!!" shown
  NoDevice,        // "Can't Find USB HID Device!!" shown
  AccessDenied,  // the device exists but may not be opened: the fix, then "Can't Find USB HID Device!!" shown
  Cancelled,     // the device list was cancelled
  NoImage,       // no firmware image loaded; "No firmware image is loaded!!" shown
  ImageRefused,  // the KX6 reload or the rolling-code patch failed; message shown
  WorkerFailed,  // the worker thread could not be started
  DeviceBusy,    // another program runs on a selected device; refusal() says which, message shown
  LockFailed,    // a selected device could not be locked at all; refusal() says why, message shown
};

inline constexpr const char* kMsgWrongPassword = "Wrong Password Format!!";
inline constexpr const char* kMsgNoDevice = "Can't Find USB HID Device!!";
inline constexpr const char* kMsgNoImage = "No firmware image is loaded!!";
inline constexpr const char* kMsgRollingCodeRefused = "Rolling code settings are not valid!!";
inline constexpr const char* kMsgCaptionError = "Error";
inline constexpr const char* kMsgAccessDenied =
    "A matching USB device was found, but access to it was denied.";

// The message shown when a look-up found nothing but a device with the ids
// vid/pid refused to be opened: kMsgAccessDenied and how to grant access.
std::string AccessDeniedMessage(uint16_t vid, uint16_t pid);

// What Start goes by, gathered from the window (or the command line) when
// the user presses Start.
struct RunRequest {
  bool packageMode = false;
  // The password edit: 8 decimal digits.
  std::string password;
  // The VID/PID edits, the boot-loader fall-back and a package's special
  // entries. Its chip is the package's chip in package mode; in tool mode the
  // chip of the last run, while the run itself programs image.m_strSelChip.
  LookupRequest lookup;
  int32_t codeSecurity = 0;  // 0..3
  std::string checkDeviceCmd;
  bool rollingCode = false;  // "Enable Rolling Code" is ticked
  // Gang run: every selected device at once, each on a link and a run
  // context of its own (RunGang), each with its own rolling value. The
  // window never sets it: its runs go one device after another.
  bool parallel = false;
  uint8_t uiFlags = UI_FLAGS_INITIAL;  // the control state before Start
  // The log lines of a run.
  std::string startMsg = "Start program";
  std::string successMsg = "Program successfully";
  std::string failMsg = "Program fail";
};

// What Start found out, for the window to keep; complete when
// StartProgramming returns, whatever its answer.
struct StartReport {
  // The look-up: the ids found (or refused), and a special entry's firmware.
  LookupResult lookup;
  // The chip of the run: a special entry's, or in tool mode the chosen one
  // once the run starts; otherwise the request's.
  std::string chipName;
  // The level of the run; a special HEX or BIN entry brings its own.
  int32_t codeSecurity = 0;
  // The password as packed for the device (valid once the check passed).
  uint8_t passwordBytes[4] = {};
  // The rolling-code settings read at Start when the rolling code is on.
  std::optional<RollingCodeSettings> rolling;
};

class RunControl {
 public:
  // Runs, the device look-up and the device information go over `link`; by
  // default the one behind the ZTR_ functions. A second front end in the
  // process gives its own link and image, and its runs meet nothing of the
  // first one's.
  RunControl(FirmwareImage& image, WindowHost& host, EngineFrontEnd& frontEnd,
             hid::HidLink& link = hid::defaultLink());
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The Start command. On Started the worker runs and will call
  // frontEnd.runFinished as its last act; the owner then calls
  // OnProgrammingDone on this thread. lastStart() tells what Start found.
  StartResult StartProgramming(const RunRequest& request);

  // The end of a run. Joins the worker (which has finished or is finishing
  // right after its runFinished, so runFinished must hand the outcome over
  // without waiting for this call), closes the device link, advances the rolling
  // code once when at least one device received the image, restores the
  // controls (with the last stage reached) and logs the outcome: the success
  // message only when every selected device was programmed and verified.
  void OnProgrammingDone(const RunOutcome& outcome);

  // The device look-up of Start, the test button and the device information
  // button, with the package's special entries loading their own firmware.
  // Shows the refusal of a special entry's firmware, nothing else.
  LookupResult FindTargetDevice(const LookupRequest& request);
  // The hidden test button: the look-up; when it fails, the access-denied fix
  // (when that is the reason) and "Can't Find USB HID Device!!".
  LookupResult TestButton(const LookupRequest& request);
  // The Device information button (package mode only). A failure empties the
  // fields silently, unless the device was refused or busy: then why is shown.
  DeviceInformationResult DeviceInformation(bool packageMode, const LookupRequest& request);

  bool running() const { return running_; }
  const StartReport& lastStart() const { return report_; }
  // Waits for a worker that is still running (used when the window closes).
  void waitForWorker() {
    thread_.join();
    joinGang();
  }

  const ProgrammingJob& job() const { return run_->job; }
  // The context of the last run started (or of the next one).
  const RunContext& runContext() const { return *run_; }

  // The locks a run takes on the locations of its devices; by default the
  // platform's own (makeDeviceLocks).
  void setDeviceLocks(std::shared_ptr<DeviceLocks> locks) { locks_ = std::move(locks); }
  // Why the last Start was refused with DeviceBusy or LockFailed, in a
  // sentence without the window's advice.
  const std::string& refusal() const { return refusal_; }
  // After a gang run with the rolling code: values that devices took and gave
  // back without receiving data, which could not go back to the settings
  // file (a device after them used its value), lowest first.
  const std::vector<std::string>& rollingGaps() const { return rollingGaps_; }
  // Locations locked by the run in progress.
  size_t heldLocks() const { return held_.size(); }

 private:
  // Takes the lock of every device of the mask, or none of them.
  StartResult lockDevices(uint32_t mask);
  // After a failed look-up: shows the access-denied fix when a refused device
  // was the reason; true when it did.
  bool tellAccessDenied(const LookupResult& lookup);
  // The look-up of Start, with the report length of the family; a special
  // entry found may change the family.
  StartResult findRunDevice(const RunRequest& request, int& familyCode);
  // The devices of the run: the user chooses when two or more are attached;
  // nothing when the choice was cancelled.
  std::optional<uint32_t> chooseDeviceMask();
  StartResult refreshImage(const RunRequest& request, int familyCode);
  // Keeps the request, takes the controls and fills the run's job and its
  // copy of the image.
  void prepareJob(const RunRequest& request, uint32_t mask);
  // Starts the worker (or the gang), or gives the controls back when it
  // cannot be started.
  StartResult launchRun(uint32_t mask);
  // Starts the gang run of the devices of mask; false when its thread could
  // not be started.
  bool startGang(uint32_t mask, int familyCode);

  RunRequest request_;  // of the run in progress
  StartReport report_;
  uint8_t savedUiFlags_ = 0;  // the controls' state to restore; the worker writes the stage into it
  bool running_ = false;
  FirmwareImage& image_;
  WindowHost& host_;
  EngineFrontEnd& frontEnd_;
  // On the heap: it holds the run's copy of the image.
  std::unique_ptr<RunContext> run_;
  std::shared_ptr<DeviceLocks> locks_;
  std::vector<std::unique_ptr<DeviceLock>> held_;  // for the length of a run
  std::string refusal_;
  ProgrammingThread thread_;
  // A gang run's thread, and the rolling values its devices take.
  std::thread gangThread_;
  std::unique_ptr<RollingCodeLedger> ledger_;
  std::vector<std::string> rollingGaps_;
  void joinGang();
};

}  // namespace zisp
