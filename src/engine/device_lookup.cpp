#include "engine/device_lookup.h"

#include <cstdio>
#include <memory>

#include "common/trace.h"
#include "common/wait.h"
#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"

namespace zisp {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The device link forgets the refused opens at its next look-up, and a
// look-up may try several ids: each attempt's refusals are noted here.
bool OpenIds(DialogState& state, uint16_t vid, uint16_t pid) {
  const bool opened = ZTR_Open_HID(vid, pid) >= 0;
  if (!opened && ZTR_Get_Inaccessible_Count() > 0 && !state.lookupAccessDenied) {
    state.lookupAccessDenied = true;
    state.deniedVid = vid;
    state.deniedPid = pid;
  }
  return opened;
}

// The boot-loader ids of a chip's family, when the name is in the catalogue.
std::optional<std::pair<uint16_t, uint16_t>> BootIds(std::string_view chipName) {
  const auto code = FindFamilyCode(chipName);
  if (!code) return std::nullopt;
  const FamilyProfile* row = FindFamilyProfile(*code);
  if (row == nullptr) return std::nullopt;
  return std::make_pair(row->bootVid, row->bootPid);
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

bool FindWithoutSpecialEntries(DialogState& state) {
  const auto vid = ParseHexId(state.editVid);
  const auto pid = ParseHexId(state.editPid);
  if (vid && pid && OpenIds(state, *vid, *pid)) {
    state.m_bTargetReady = true;
    state.m_wTargetVid = *vid;
    state.m_wTargetPid = *pid;
    return true;
  }
  if (state.m_bCheckBootLoaderId) {
    if (const auto boot = BootIds(state.m_strChipName); boot && OpenIds(state, boot->first, boot->second)) {
      state.m_bTargetReady = true;
      state.m_wTargetVid = boot->first;
      state.m_wTargetPid = boot->second;
      return true;
    }
  }
  state.m_bTargetReady = false;
  return false;
}

}  // namespace

std::optional<uint16_t> ParseHexId(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char ch : text) {
    const int digit = HexValue(ch);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

bool FindTargetDevice(DialogState& state, const SpecialPidLoader& loadSpecial) {
  state.lookupAccessDenied = false;
  if (state.m_SpecialPids.empty()) {
    const bool found = FindWithoutSpecialEntries(state);
    if (found) state.lookupAccessDenied = false;
    return found;
  }

  for (const SpecialPidEntry& entry : state.m_SpecialPids) {
    const auto code = FindFamilyCode(entry.GetChipName());
    // A name the catalogue does not know is tried with 64-byte reports.
    ZTR_Set_Report_Length(code ? ReportLengthForFamily(*code) : 64);
    const auto vid = ParseHexId(entry.GetVID());
    const auto pid = ParseHexId(entry.GetPID());
    bool found = false;
    if (vid && pid && OpenIds(state, *vid, *pid)) {
      state.m_bTargetReady = true;
      state.m_wTargetVid = *vid;
      state.m_wTargetPid = *pid;
      found = true;
    } else if (state.m_bCheckBootLoaderId) {
      if (const auto boot = BootIds(entry.GetChipName()); boot && OpenIds(state, boot->first, boot->second)) {
        state.m_wTargetVid = boot->first;
        state.m_wTargetPid = boot->second;
        found = true;
      }
    }
    if (found) {
      state.lookupAccessDenied = false;  // a device was found; what failed next is another matter
      trace(TraceArea::Isp, "Special entry %s:%s found as %04X:%04X", entry.GetVID().c_str(),
            entry.GetPID().c_str(), state.m_wTargetVid, state.m_wTargetPid);
      return loadSpecial ? loadSpecial(entry) : false;
    }
  }
  state.m_bTargetReady = false;
  return false;
}

std::vector<uint8_t> DeviceInfoCommand() {
  std::vector<uint8_t> cmd(64, 0);
  const uint8_t head[8] = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x01};
  std::copy(std::begin(head), std::end(head), cmd.begin());
  return cmd;
}

bool QueryDeviceInfo(DialogState& state, DeviceLocks* locks) {
  state.deviceBusy.clear();
  std::unique_ptr<DeviceLock> held;  // for the one report out and the one in
  ZTR_HID_DEVICE rec{};
  if (locks && ZTR_Get_Device(0, &rec)) {  // a look-up leaves record 0 current
    if (const std::string location = hid::deviceLocation(rec.path); !location.empty()) {
      LockAttempt attempt = locks->tryLock(location);
      if (attempt.busy) {
        state.deviceBusy = DeviceBusyText(rec.serial, attempt.holder);
        return false;
      }
      // A lock that cannot be made at all does not stop a query of one
      // report: the run, which needs it, says why.
      held = std::move(attempt.lock);
    }
  }
  if (state.m_SpecialPids.empty()) {
    state.m_strDevVid = "0x" + state.editVid;
    state.m_strDevPid = "0x" + state.editPid;
  } else {
    state.m_strDevVid = Hex4(state.m_wTargetVid);
    state.m_strDevPid = Hex4(state.m_wTargetPid);
  }
  const std::vector<uint8_t> cmd = DeviceInfoCommand();
  if (!ZTR_Set_Feature(cmd.data(), static_cast<int>(cmd.size()))) return false;
  SpinWait(10);
  uint8_t answer[64] = {};
  if (!ZTR_Get_Feature(answer, sizeof answer)) return false;
  char rev[8];
  std::snprintf(rev, sizeof rev, "0x%02X", answer[0]);
  state.m_strDevRev = rev;
  return true;
}

bool DeviceInformation(DialogState& state, const SpecialPidLoader& loadSpecial, DeviceLocks* locks) {
  if (!state.m_bPackage) return false;
  const auto code = FindFamilyCode(state.m_strChipName);
  ZTR_Set_Report_Length(code ? ReportLengthForFamily(*code) : 8);
  state.deviceBusy.clear();
  if (FindTargetDevice(state, loadSpecial) && QueryDeviceInfo(state, locks)) return true;
  state.m_strDevVid.clear();
  state.m_strDevPid.clear();
  state.m_strDevRev.clear();
  return false;
}

PasswordCheck CheckPassword(std::string_view text, uint8_t packed[4]) {
  if (text.empty()) return PasswordCheck::Empty;
  if (text.size() < 8) return PasswordCheck::TooShort;
  for (size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return PasswordCheck::NotDigits;
  }
  for (size_t i = 0; i < 4; ++i) {
    packed[i] = static_cast<uint8_t>((text[2 * i] - '0') << 4 | (text[2 * i + 1] - '0'));
  }
  return PasswordCheck::Ok;
}

const char* PasswordCheckMessage(PasswordCheck result) {
  switch (result) {
    case PasswordCheck::Ok: return nullptr;
    case PasswordCheck::Empty: return "Password should be entered!!";
    case PasswordCheck::TooShort: return "Password should be 8 characters!!";
    case PasswordCheck::NotDigits: return "Only 0 ~ 9 can be filled!!";
  }
  return nullptr;
}

DeviceListSelection::DeviceListSelection(std::vector<std::string> serials)
    : serials_(std::move(serials)), ticked_(serials_.size(), false) {
  // The list opens with every row ticked and the next Select All unticking.
  pressSelectAll();
}

void DeviceListSelection::setTicked(size_t row, bool on) {
  if (row < ticked_.size()) ticked_[row] = on;
}

void DeviceListSelection::pressSelectAll() {
  for (size_t i = 0; i < ticked_.size(); ++i) ticked_[i] = selectAll_;
  selectAll_ = !selectAll_;
}

uint32_t DeviceListSelection::mask() const {
  uint32_t m = 0;
  for (size_t i = 0; i < ticked_.size() && i < static_cast<size_t>(ZTR_MAX_DEVICES); ++i) {
    if (ticked_[i]) m |= 1u << i;
  }
  return m;
}

std::vector<std::string> AttachedDeviceSerials() {
  std::vector<std::string> serials;
  const int count = ZTR_Get_Device_Count();
  for (int i = 0; i < count; ++i) {
    char serial[ZTR_TEXT_SIZE] = {};
    ZTR_Get_Serial_Number(i, serial);
    serials.emplace_back(serial);
  }
  return serials;
}

}  // namespace zisp
