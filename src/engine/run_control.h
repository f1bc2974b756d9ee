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
#include <vector>

#include "common/device_lock.h"
#include "engine/dialog_state.h"
#include "engine/front_end.h"
#include "engine/programming_job.h"
#include "engine/programming_worker.h"

namespace zisp {

class ISP_Command;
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
  // Applies m_byUiFlags to the controls.
  virtual void applyControlState() = 0;
  // Adds a line to the log list and selects it.
  virtual void appendLogLine(const std::string& text) = 0;
  // Gives the keyboard focus to the main window.
  virtual void focusMainWindow() {}
};

enum class StartResult {
  Started,
  AlreadyRunning,   // a run is in progress; nothing happened
  BadPassword,      // "Wrong Password Format!!" shown
  NoDevice,         // "Can't Find USB HID Device!!" shown
  AccessDenied,     // the device exists but may not be opened: the fix, then "Can't Find USB HID Device!!" shown
  Cancelled,        // the device list was cancelled
  NoImage,          // no firmware image loaded; "No firmware image is loaded!!" shown
  ImageRefused,     // the KX6 reload or the rolling-code patch failed; message shown
  WorkerFailed,     // the worker thread could not be started
  DeviceBusy,       // another program runs on a selected device; refusal() says which, message shown
  LockFailed,       // a selected device could not be locked at all; refusal() says why, message shown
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

class RunControl {
 public:
  RunControl(DialogState& state, FirmwareImage& image, ISP_Command& isp, WindowHost& host,
             EngineFrontEnd& frontEnd);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The Start command. On Started the worker runs and will call
  // frontEnd.runFinished as its last act; the owner then calls
  // OnProgrammingDone on this thread.
  StartResult StartProgramming();

  // The end of a run. Joins the worker (which has finished or is finishing
  // right after its runFinished, so runFinished must hand the outcome over
  // without waiting for this call), closes the device link, advances the rolling
  // code once when at least one device received the image, restores the
  // controls and logs the outcome: the success message only when every
  // selected device was programmed and verified.
  void OnProgrammingDone(const RunOutcome& outcome);

  // The device look-up of Start, the test button and the device information
  // button, with the package's special entries loading their own firmware.
  // Shows nothing itself.
  bool FindTargetDevice();
  // The hidden test button: the look-up; when it fails, the access-denied fix
  // (when that is the reason) and "Can't Find USB HID Device!!".
  bool TestButton();
  // The Device information button (package mode only). A failure empties the
  // fields silently, unless the device was refused: then the fix is shown.
  bool DeviceInformation();

  bool running() const { return state_.m_bRunning; }
  // Waits for a worker that is still running (used when the window closes).
  void waitForWorker() { thread_.join(); }

  const ProgrammingJob& job() const { return job_; }

  // The locks a run takes on the locations of its devices; by default the
  // platform's own (makeDeviceLocks).
  void setDeviceLocks(std::shared_ptr<DeviceLocks> locks) { locks_ = std::move(locks); }
  // Why the last Start was refused with DeviceBusy or LockFailed, in a
  // sentence without the window's advice.
  const std::string& refusal() const { return refusal_; }
  // Locations locked by the run in progress.
  size_t heldLocks() const { return held_.size(); }

 private:
  // Takes the lock of every device of the mask, or none of them.
  StartResult lockDevices(uint32_t mask);
  bool loadSpecial(const SpecialPidEntry& entry);
  // After a failed look-up: shows the access-denied fix when a refused device
  // was the reason; true when it did.
  bool tellAccessDenied();
  StartResult refreshImage(int familyCode);

  DialogState& state_;
  FirmwareImage& image_;
  ISP_Command& isp_;
  WindowHost& host_;
  EngineFrontEnd& frontEnd_;
  ProgrammingJob job_;
  std::shared_ptr<DeviceLocks> locks_;
  std::vector<std::unique_ptr<DeviceLock>> held_;  // for the length of a run
  std::string refusal_;
  ProgrammingThread thread_;
};

}  // namespace zisp
