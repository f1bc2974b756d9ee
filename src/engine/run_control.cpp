#include "engine/run_control.h"

#include "common/trace.h"
#include "common/wait.h"
#include "engine/device_lookup.h"
#include "engine/special_pid_firmware.h"
#include "hid/access_advice.h"
#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/kx6_file.h"
#include "image/rolling_code.h"
#include "isp/isp_command.h"

namespace zisp {

std::string AccessDeniedMessage(uint16_t vid, uint16_t pid) {
  return std::string(kMsgAccessDenied) + "\n\n" + hid::accessDeniedAdvice(vid, pid);
}

RunControl::RunControl(DialogState& state, FirmwareImage& image, ISP_Command& isp,
                       WindowHost& host, EngineFrontEnd& frontEnd)
    : state_(state), image_(image), isp_(isp), host_(host), frontEnd_(frontEnd), locks_(makeDeviceLocks()) {}

RunControl::~RunControl() { thread_.join(); }

bool RunControl::loadSpecial(const SpecialPidEntry& entry) {
  return LoadSpecialPidFirmware(entry, state_, image_, [this](const std::string& text,
                                                               const std::string& caption) {
    host_.showMessage(text, caption);
  });
}

bool RunControl::FindTargetDevice() {
  return zisp::FindTargetDevice(state_, [this](const SpecialPidEntry& e) { return loadSpecial(e); });
}

bool RunControl::tellAccessDenied() {
  if (!state_.lookupAccessDenied) return false;
  host_.showMessage(AccessDeniedMessage(state_.deniedVid, state_.deniedPid), kMsgCaptionError);
  return true;
}

bool RunControl::TestButton() {
  if (FindTargetDevice()) return true;
  tellAccessDenied();
  host_.showMessage(kMsgNoDevice, kMsgCaptionError);
  return false;
}

bool RunControl::DeviceInformation() {
  state_.lookupAccessDenied = false;  // tool mode looks nothing up
  if (zisp::DeviceInformation(state_, [this](const SpecialPidEntry& e) { return loadSpecial(e); }, locks_.get()))
    return true;
  if (!state_.deviceBusy.empty()) {
    host_.showMessage("D" + state_.deviceBusy.substr(1) +
                          ".\n\nWait until that program has finished with the device, then ask again.",
                      kMsgCaptionError);
    return false;
  }
  tellAccessDenied();
  return false;
}

StartResult RunControl::refreshImage(int familyCode) {
  const bool is32 = IsFamily32(familyCode);
  if (!is32 && state_.m_bPackage) return StartResult::Started;  // the package image stays as read

  if (!is32) {
    const LoadResult reload = ReloadKx6Image(image_);
    if (!reload.ok) {
      host_.showMessage(reload.message, reload.caption);
      state_.m_byUiFlags &= static_cast<uint8_t>(~UI_FLAG_IMAGE_PRESENT);
      host_.applyControlState();
      return StartResult::ImageRefused;
    }
  }
  image_.m_bRollingCode = state_.checkRollingCode;
  if (!image_.m_bRollingCode) return StartResult::Started;

  const RollingCodeSettings settings = ReadRollingCode(image_.m_strIniPath);
  state_.m_nRollingAddress = settings.address;
  state_.m_nRollingWordLength = settings.wordLength;
  state_.m_strRollingValue = settings.value;
  state_.m_strRollingStep = settings.step;
  // Programming without the code the user asked for would hand out a device
  // without its number: refuse the run instead.
  if (!PatchRollingCode(familyCode, settings)) {
    host_.showMessage(kMsgRollingCodeRefused, kMsgCaptionError);
    return StartResult::ImageRefused;
  }
  return StartResult::Started;
}

StartResult RunControl::lockDevices(uint32_t mask) {
  held_.clear();
  refusal_.clear();
  for (int i = 0; i < ZTR_MAX_DEVICES; ++i) {
    ZTR_HID_DEVICE rec{};
    if (!(mask >> i & 1u) || !ZTR_Get_Device(i, &rec)) continue;
    const std::string location = hid::deviceLocation(rec.path);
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
      refusal_ = DeviceBusyText(rec.serial, attempt.holder);
      host_.showMessage("D" + refusal_.substr(1) +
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

StartResult RunControl::StartProgramming() {
  if (state_.m_bRunning) return StartResult::AlreadyRunning;
  thread_.join();  // the previous run's worker has ended by now

  const std::string& chip = state_.m_bPackage ? state_.m_strChipName : image_.m_strSelChip;
  int familyCode = LookupFamilyCode(chip);

  const PasswordCheck password = CheckPassword(state_.editPassword, state_.m_byPassword);
  if (password != PasswordCheck::Ok) {
    host_.showMessage(PasswordCheckMessage(password), "");
    host_.showMessage(kMsgWrongPassword, kMsgCaptionError);
    return StartResult::BadPassword;
  }

  SpinWait(200);
  ZTR_Set_Report_Length(ReportLengthForFamily(familyCode));
  if (!FindTargetDevice()) {
    const bool denied = tellAccessDenied();
    host_.showMessage(kMsgNoDevice, kMsgCaptionError);
    return denied ? StartResult::AccessDenied : StartResult::NoDevice;
  }
  if (!state_.m_SpecialPids.empty()) {
    familyCode = LookupFamilyCode(state_.m_strChipName);
    ZTR_Set_Report_Length(ReportLengthForFamily(familyCode));
  }
  // A run never programs a buffer that no load filled.
  if (!image_.m_bImagePresent) {
    host_.showMessage(kMsgNoImage, kMsgCaptionError);
    return StartResult::NoImage;
  }

  uint32_t mask = 0;
  const int count = ZTR_Get_Device_Count();
  if (count >= 2) {
    const auto chosen = host_.chooseDevices(AttachedDeviceSerials());
    if (!chosen) return StartResult::Cancelled;
    mask = *chosen & 0xFFu;
    SpinWait(250);
  } else {
    mask = count > 0 ? 1u : 0u;
  }

  if (const StartResult refreshed = refreshImage(familyCode); refreshed != StartResult::Started)
    return refreshed;
  // Held until the end of the run, so that no other program of the tool
  // sends reports to these devices in between.
  if (const StartResult locked = lockDevices(mask); locked != StartResult::Started) return locked;

  state_.m_bySavedUiFlags = state_.m_byUiFlags;
  state_.m_byUiFlags = 0;
  host_.applyControlState();

  if (!state_.m_bPackage) state_.m_strChipName = image_.m_strSelChip;
  familyCode = LookupFamilyCode(state_.m_strChipName);
  isp_.SetTargetIds(state_.m_wTargetVid, state_.m_wTargetPid);

  job_ = ProgrammingJob{};
  job_.deviceMask = static_cast<int32_t>(mask);
  SetJobFamily(job_, familyCode);
  job_.isp = &isp_;
  job_.frontEnd = &frontEnd_;
  job_.targetVid = state_.m_wTargetVid;
  job_.targetPid = state_.m_wTargetPid;
  job_.passwordBytes = state_.m_byPassword;
  job_.savedUiFlags = &state_.m_bySavedUiFlags;
  job_.securityLevel = state_.m_nCodeSecurity;
  job_.checkDeviceCmd = state_.m_strCheckDeviceCmd;

  if (FamilyProfile* row = FindFamilyProfile(familyCode)) {
    row->image = ImageBufferForFamily(familyCode);
  }

  host_.appendLogLine(state_.m_strStartMsg);
  state_.m_bRunning = true;
  if (!thread_.start(job_)) {
    held_.clear();
    state_.m_bRunning = false;
    state_.m_byUiFlags = state_.m_bySavedUiFlags;
    host_.applyControlState();
    host_.appendLogLine(state_.m_strFailMsg);
    return StartResult::WorkerFailed;
  }
  return StartResult::Started;
}

void RunControl::OnProgrammingDone(const RunOutcome& outcome) {
  thread_.join();
  ZTR_Close_HID();
  held_.clear();
  state_.m_byUiFlags = state_.m_bySavedUiFlags;
  if (image_.m_bRollingCode && outcome.receivedMask != 0) {
    if (!AdvanceRollingCode(image_.m_strIniPath, job_.familyCode)) {
      traceAt(TraceArea::Engine, TraceLevel::Warn, "Rolling code not advanced in %s",
              image_.m_strIniPath.c_str());
    }
  }
  SpinWait(500);
  host_.applyControlState();
  host_.appendLogLine(outcome.succeeded ? state_.m_strSuccessMsg : state_.m_strFailMsg);
  host_.focusMainWindow();
  state_.m_bRunning = false;
}

}  // namespace zisp
