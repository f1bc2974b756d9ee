/*
 * Drives the Start command and the end of a run for a window or command-line host.
 * StartProgramming checks the password, finds the device over the run's link, requires a loaded
 * image, asks for the device mask, refreshes and patches the image, locks every chosen device,
 * then fills the job and starts either the single worker or the gang thread. Each refusal shows
 * its message through the host and returns its own StartResult without starting any thread.
 * OnProgrammingDone joins the threads, closes the link, releases the locks, settles the rolling
 * code and restores the control state saved at Start.
 */
#include "engine/run_control.h"

#include <system_error>

#include "common/os.h"
#include "common/trace.h"
#include "common/wait.h"
#include "engine/device_lookup.h"
#include "engine/lane_run.h"
#include "engine/special_pid_firmware.h"
#include "hid/access_advice.h"
#include "hid/hid_link.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/kx6_file.h"
#include "image/rolling_code.h"
#include "image/rolling_code_ledger.h"

namespace zisp {

std::string AccessDeniedMessage(uint16_t vid, uint16_t pid) {
  return std::string(kMsgAccessDenied) + "\n\n" + hid::accessDeniedAdvice(vid, pid);
}

RunControl::RunControl(FirmwareImage& image, WindowHost& host, EngineFrontEnd& frontEnd, hid::HidLink& link)
    : image_(image),
      host_(host),
      frontEnd_(frontEnd),
      run_(std::make_unique<RunContext>(link)),
      locks_(makeDeviceLocks()) {}

RunControl::~RunControl() {
  // Both kinds of run are waited for, since their threads use this object's members: the gang
  // lambda holds this and frontEnd_, and the worker's job points at savedUiFlags_.
  thread_.join();
  joinGang();
}

void RunControl::joinGang() {
  // Skipped for a thread that never started or was already joined, and on the gang thread itself,
  // where joining its own thread would throw.
  if (gangThread_.joinable() && gangThread_.get_id() != std::this_thread::get_id()) gangThread_.join();
}

LookupResult RunControl::FindTargetDevice(const LookupRequest& request) {
  // A package's special entry loads its firmware into the shared image_ through the callback; the
  // look-up itself goes over the run's link.
  LookupResult found = zisp::FindTargetDevice(
      request, [this](const SpecialPidEntry& entry) { return LoadSpecialPidFirmware(entry, image_); },
      run_->link());
  if (found.special && found.special->refusal)
    host_.showMessage(found.special->refusal->text, found.special->refusal->caption);
  return found;
}

bool RunControl::tellAccessDenied(const LookupResult& lookup) {
  if (!lookup.accessDenied) return false;
  host_.showMessage(AccessDeniedMessage(lookup.accessDenied->vid, lookup.accessDenied->pid),
                    kMsgCaptionError);
  return true;
}

LookupResult RunControl::TestButton(const LookupRequest& request) {
  LookupResult found = FindTargetDevice(request);
  if (found.found) return found;
  // The access-denied advice, when a refused device was the cause, is shown before the generic
  // no-device message, so the user sees both.
  tellAccessDenied(found);
  host_.showMessage(kMsgNoDevice, kMsgCaptionError);
  return found;
}

DeviceInformationResult RunControl::DeviceInformation(bool packageMode, const LookupRequest& request) {
  DeviceInformationResult result = zisp::DeviceInformation(
      packageMode, request,
      [this](const SpecialPidEntry& entry) { return LoadSpecialPidFirmware(entry, image_); }, locks_.get(),
      run_->link());
  if (result.lookup.special && result.lookup.special->refusal)
    host_.showMessage(result.lookup.special->refusal->text, result.lookup.special->refusal->caption);
  if (result.info.answered) return result;
  if (!result.info.busy.empty()) {
    // The busy text's first character is replaced by "D" to open the sentence, and the advice to
    // wait is added after it.
    host_.showMessage("D" + result.info.busy.substr(1) +
                          ".\n\nWait until that program has finished with the device, then ask again.",
                      kMsgCaptionError);
    return result;
  }
  tellAccessDenied(result.lookup);
  return result;
}

StartResult RunControl::refreshImage(const RunRequest& request, int familyCode) {
  const bool is32 = IsFamily32(familyCode);
  // An 8-bit family in package mode keeps the image as read: it is neither reloaded nor
  // rolling-code patched, and the rolling-code tick is not copied.
  if (!is32 && request.packageMode) return StartResult::Started;  // the package image stays as read

  if (!is32) {
    // Every 8-bit tool-mode Start reloads the KX6 file; on failure the image-present bit is
    // cleared from the control state so the rolling-code controls turn off.
    const LoadResult reload = ReloadKx6Image(image_);
    if (!reload.ok) {
      host_.showMessage(reload.message, reload.caption);
      host_.setControlState(static_cast<uint8_t>(request.uiFlags & ~UI_FLAG_IMAGE_PRESENT));
      return StartResult::ImageRefused;
    }
  }
  // Copied into the image so that startGang and OnProgrammingDone later see whether this run uses
  // the rolling code.
  image_.m_bRollingCode = request.rollingCode;
  if (!image_.m_bRollingCode) return StartResult::Started;

  const RollingCodeSettings settings = ReadRollingCode(image_.m_strIniPath);
  report_.rolling = settings;
  // Programming without the code the user asked for would hand out a device
  // without its number: refuse the run instead.
  if (!PatchRollingCode(image_.code, familyCode, settings)) {
    host_.showMessage(kMsgRollingCodeRefused, kMsgCaptionError);
    return StartResult::ImageRefused;
  }
  return StartResult::Started;
}

StartResult RunControl::lockDevices(uint32_t mask) {
  // The locks and refusal text of the previous Start are dropped before any new lock is taken.
  held_.clear();
  refusal_.clear();
  for (int i = 0; i < ZTR_MAX_DEVICES; ++i) {
    ZTR_HID_DEVICE rec{};
    // Skips bits outside the mask and indexes for which the link reports no device.
    if (!(mask >> i & 1u) || !run_->link().device(i, &rec)) continue;
    const std::string location = run_->link().location(rec.path);
    if (location.empty()) continue;  // no other program can reach it
    LockAttempt attempt = locks_->tryLock(location);
    if (attempt.lock) {
      held_.push_back(std::move(attempt.lock));
      continue;
    }
    // The whole run is refused, not only this device: the user chose the
    // devices together, and a run that quietly leaves one out would look like
    // a failed device. Nothing has been sent to any device yet.
    held_.clear();
    if (attempt.busy) {
      // The busy text names the device's serial and the holder; the same replacement of the first
      // letter as in DeviceInformation opens the message.
      refusal_ = DeviceBusyText(rec.serial, attempt.holder);
      host_.showMessage(
          "D" + refusal_.substr(1) +
              ".\n\nWait until that program has finished with the device, then press Start again.",
          kMsgCaptionError);
      return StartResult::DeviceBusy;
    }
    refusal_ = std::string("cannot lock device ") + rec.serial + " for the run: " + attempt.error;
    host_.showMessage("C" + refusal_.substr(1) + ".", kMsgCaptionError);
    return StartResult::LockFailed;
  }
  return StartResult::Started;
}

StartResult RunControl::StartProgramming(const RunRequest& request) {
  if (running_) return StartResult::AlreadyRunning;
  // Join and reset come before anything else so that nothing of the previous run's threads or
  // report remains.
  thread_.join();  // the previous run's worker has ended by now
  joinGang();

  // Reset on every Start, so lastStart() describes only this attempt, even one that was refused.
  report_ = StartReport{};
  rollingGaps_.clear();
  report_.chipName = request.lookup.chipName;
  report_.codeSecurity = request.codeSecurity;
  // Package mode takes the family from the package's chip, tool mode from the chip chosen for the
  // loaded image.
  const std::string& chip = request.packageMode ? request.lookup.chipName : image_.m_strSelChip;
  int familyCode = LookupFamilyCode(chip);

  // CheckPassword packs the digits into report_.passwordBytes; the job later points at that array,
  // so report_ must stay as it is for the whole run.
  const PasswordCheck password = CheckPassword(request.password, report_.passwordBytes);
  if (password != PasswordCheck::Ok) {
    // The specific reason goes first under the application's own caption, then the generic
    // wrong-format message.
    host_.showMessage(PasswordCheckMessage(password), "");
    host_.showMessage(kMsgWrongPassword, kMsgCaptionError);
    return StartResult::BadPassword;
  }
  if (const StartResult found = findRunDevice(request, familyCode); found != StartResult::Started)
    return found;
  // A run never programs a buffer that no load filled.
  if (!image_.m_bImagePresent) {
    host_.showMessage(kMsgNoImage, kMsgCaptionError);
    return StartResult::NoImage;
  }
  const std::optional<uint32_t> mask = chooseDeviceMask();
  if (!mask) return StartResult::Cancelled;
  if (const StartResult refreshed = refreshImage(request, familyCode); refreshed != StartResult::Started)
    return refreshed;
  // Held until the end of the run, so that no other program of the tool
  // sends reports to these devices in between.
  if (const StartResult locked = lockDevices(*mask); locked != StartResult::Started) return locked;

  prepareJob(request, *mask);
  return launchRun(*mask);
}

StartResult RunControl::findRunDevice(const RunRequest& request, int& familyCode) {
  SpinWait(200);
  // The report length is set for the family before the look-up, so the look-up talks at the
  // family's length.
  run_->link().setReportLength(ReportLengthForFamily(familyCode));
  report_.lookup = FindTargetDevice(request.lookup);
  if (const auto& special = report_.lookup.special) {
    report_.chipName = special->chipName;
    if (special->codeSecurity) report_.codeSecurity = *special->codeSecurity;
  }
  if (!report_.lookup.found) {
    const bool denied = tellAccessDenied(report_.lookup);
    host_.showMessage(kMsgNoDevice, kMsgCaptionError);
    return denied ? StartResult::AccessDenied : StartResult::NoDevice;
  }
  // Only special entries can change the chip found, so only then is the family derived again and
  // the report length set again; familyCode is an out-parameter that refreshImage reads.
  if (!request.lookup.specialPids.empty()) {
    familyCode = LookupFamilyCode(report_.chipName);
    run_->link().setReportLength(ReportLengthForFamily(familyCode));
  }
  return StartResult::Started;
}

std::optional<uint32_t> RunControl::chooseDeviceMask() {
  const int count = run_->link().deviceCount();
  // No dialog for fewer than two devices: one attached device gives mask 1, none gives mask 0.
  if (count < 2) return count > 0 ? 1u : 0u;
  const auto chosen = host_.chooseDevices(AttachedDeviceSerials(run_->link()));
  if (!chosen) return std::nullopt;
  SpinWait(250);
  // Only bits 0..7 are kept, one per row of the dialog.
  return *chosen & 0xFFu;
}

void RunControl::prepareJob(const RunRequest& request, uint32_t mask) {
  request_ = request;
  // The control state before Start is kept to restore at the end; 0 disables every input while the
  // run goes.
  savedUiFlags_ = request.uiFlags;
  host_.setControlState(0);

  // In tool mode the run's chip is the one chosen for the image, whatever the look-up request
  // carried.
  if (!request.packageMode) report_.chipName = image_.m_strSelChip;
  run_->isp.SetTargetIds(report_.lookup.vid, report_.lookup.pid);

  ProgrammingJob& job = run_->job;
  job = ProgrammingJob{};
  job.deviceMask = static_cast<int32_t>(mask);
  // The family comes from report_.chipName, which a special entry may have changed during the
  // look-up.
  SetJobFamily(job, LookupFamilyCode(report_.chipName));
  job.frontEnd = &frontEnd_;
  job.targetVid = report_.lookup.vid;
  job.targetPid = report_.lookup.pid;
  job.passwordBytes = report_.passwordBytes;
  // The worker writes each stage it reaches into this byte, so the state restored at the end shows
  // the last stage.
  job.savedUiFlags = &savedUiFlags_;
  job.securityLevel = report_.codeSecurity;
  job.checkDeviceCmd = request.checkDeviceCmd;
  // The run programs its own copy: a file loaded while it runs changes
  // nothing under it.
  run_->image = image_.code;
}

StartResult RunControl::launchRun(uint32_t mask) {
  host_.appendLogLine(request_.startMsg);
  // running_ is set before the thread starts; when it cannot start, the locks are released, the
  // controls are given back and the fail line is logged.
  running_ = true;
  const bool started = request_.parallel ? startGang(mask, run_->job.familyCode) : thread_.start(*run_);
  if (started) return StartResult::Started;
  held_.clear();
  running_ = false;
  host_.setControlState(savedUiFlags_);
  host_.appendLogLine(request_.failMsg);
  return StartResult::WorkerFailed;
}

bool RunControl::startGang(uint32_t mask, int familyCode) {
  LaneRunSettings settings;
  // The gang gets copies of the job and of this family's image bytes, moved into its thread, so it
  // shares no buffer with run_.
  settings.job = run_->job;
  settings.platform = run_->link().platform();  // the devices were listed there
  const std::span<const uint8_t> loaded = run_->image.bufferFor(familyCode);
  settings.image.assign(loaded.begin(), loaded.end());
  ledger_.reset();
  // A ledger is made per gang run, so each device can take its own rolling value from the settings
  // file.
  if (image_.m_bRollingCode) {
    ledger_ = std::make_unique<RollingCodeLedger>(image_.m_strIniPath, familyCode);
    settings.rolling = ledger_.get();
  }
  std::vector<GangDevice> devices;
  for (int i = 0; i < ZTR_MAX_DEVICES; ++i) {
    ZTR_HID_DEVICE rec{};
    // Each selected index the link still lists is passed with its device path.
    if ((mask >> i & 1u) && run_->link().device(i, &rec)) devices.push_back({i, rec.path});
  }
  try {
    gangThread_ = std::thread([this, settings = std::move(settings), devices = std::move(devices)] {
      os::RaiseThreadPriority();
      const RunOutcome outcome = RunGang(settings, devices, &frontEnd_);
      frontEnd_.runFinished(outcome);
    });
  } catch (const std::system_error&) {
    ledger_.reset();
    return false;
  }
  return true;
}

void RunControl::OnProgrammingDone(const RunOutcome& outcome) {
  thread_.join();
  joinGang();
  // The link closes and the locks go only after both threads have been joined.
  run_->link().close();
  held_.clear();
  if (ledger_) {
    // Each device of the gang took its own value; values given back by
    // devices that took no data go back to the file where they are its last.
    rollingGaps_ = ledger_->close();
    for (const std::string& gap : rollingGaps_) {
      traceAt(TraceArea::Engine, TraceLevel::Warn, "Rolling value %s was given out and is not used",
              gap.c_str());
    }
    ledger_.reset();
  } else if (image_.m_bRollingCode && outcome.receivedMask != 0) {
    if (!AdvanceRollingCode(image_.m_strIniPath, run_->job.familyCode)) {
      traceAt(TraceArea::Engine, TraceLevel::Warn, "Rolling code not advanced in %s",
              image_.m_strIniPath.c_str());
    }
  }
  SpinWait(500);
  // Restores the saved state, whose stage bits the worker updated during the run.
  host_.setControlState(savedUiFlags_);
  host_.appendLogLine(outcome.succeeded ? request_.successMsg : request_.failMsg);
  host_.focusMainWindow();
  // Cleared last, so a Start during the clean-up still returns AlreadyRunning.
  running_ = false;
}

}  // namespace zisp
