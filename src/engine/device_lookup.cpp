/*
 * Finds the device to program, asks it for its revision, and holds the window logic around that:
 * the password packing and the device list's ticks. FindTargetDevice opens the link either from
 * the VID/PID texts or from each special entry in turn, with a fall-back to the family's
 * boot-loader ids. QueryDeviceInfo then sends one feature report and reads one back on the device
 * the look-up left current. DeviceInformation chains the two and always ends the link's session
 * afterwards. Refused opens are gathered in the result and cleared as soon as any open succeeds.
 */
#include "engine/device_lookup.h"

#include <cstdio>
#include <memory>

#include "common/trace.h"
#include "common/wait.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"

namespace zisp {

namespace {

// One hexadecimal digit in either case as 0..15; -1 for any other character, which ParseHexId
// takes as a refused text.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The device link forgets the refused opens at its next look-up, and a
// look-up may try several ids: each attempt's refusals are noted here.
bool OpenIds(hid::HidLink& link, LookupResult& result, uint16_t vid, uint16_t pid) {
  // Only the first refused pair is kept, since later attempts in the same look-up see accessDenied
  // already set; an open counts as refused only when the link reports inaccessible devices after
  // it.
  const bool opened = link.open(vid, pid) >= 0;
  if (!opened && link.inaccessibleCount() > 0 && !result.accessDenied)
    result.accessDenied = DeviceIds{vid, pid};
  return opened;
}

// The boot-loader ids of a chip's family, when the name is in the catalogue.
std::optional<std::pair<uint16_t, uint16_t>> BootIds(std::string_view chipName) {
  // Both look-ups must succeed: a known name whose family code has no profile row gives no
  // fall-back either.
  const auto code = FindFamilyCode(chipName);
  if (!code) return std::nullopt;
  const FamilyProfile* row = FindFamilyProfile(*code);
  if (row == nullptr) return std::nullopt;
  return std::make_pair(row->bootVid, row->bootPid);
}

// "0x" and four uppercase digits, for example 0x0C45 gives "0x0C45"; the six characters and the
// terminator fit the buffer.
std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The edits are tried first, and the boot-loader ids only when the edits do not parse or do not
// open and the request allows it. Unlike the special-entry path, targetReady is always set here:
// false on failure, true on success.
LookupResult FindWithoutSpecialEntries(const LookupRequest& request, hid::HidLink& link) {
  LookupResult result;
  const auto vid = ParseHexId(request.vid);
  const auto pid = ParseHexId(request.pid);
  // An edit that does not parse skips the open, so no refusal is recorded for it.
  if (vid && pid && OpenIds(link, result, *vid, *pid)) {
    result.vid = *vid;
    result.pid = *pid;
  } else if (const auto boot = request.checkBootLoaderId ? BootIds(request.chipName) : std::nullopt;
             boot && OpenIds(link, result, boot->first, boot->second)) {
    result.vid = boot->first;
    result.pid = boot->second;
  } else {
    result.targetReady = false;
    return result;
  }
  result.found = true;
  result.targetReady = true;
  result.accessDenied.reset();  // a device was found; what failed next is another matter
  return result;
}

}  // namespace

std::optional<uint16_t> ParseHexId(std::string_view text) {
  // The prefix goes first, so "0x" alone leaves an empty text and gives nothing.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char ch : text) {
    const int digit = HexValue(ch);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
    // Checked after each digit, so a long text stops before value can overflow: "10000" is refused
    // at its fifth digit (0x10000).
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

LookupResult FindTargetDevice(const LookupRequest& request, const SpecialPidLoader& loadSpecial,
                              hid::HidLink& link) {
  // With entries, result is shared across the loop, so a refusal noted for an earlier entry stays
  // until some open succeeds; the first entry that opens ends the look-up even when its firmware
  // then fails to load.
  if (request.specialPids.empty()) return FindWithoutSpecialEntries(request, link);

  LookupResult result;
  for (const SpecialPidEntry& entry : request.specialPids) {
    const auto code = FindFamilyCode(entry.GetChipName());
    // A name the catalogue does not know is tried with 64-byte reports.
    link.setReportLength(code ? ReportLengthForFamily(*code) : 64);
    const auto vid = ParseHexId(entry.GetVID());
    const auto pid = ParseHexId(entry.GetPID());
    bool opened = false;
    if (vid && pid && OpenIds(link, result, *vid, *pid)) {
      // Only an open with the entry's own ids sets targetReady true; an open through the
      // boot-loader ids leaves it unset unless the firmware is refused below.
      result.targetReady = true;
      result.vid = *vid;
      result.pid = *pid;
      opened = true;
    } else if (request.checkBootLoaderId) {
      if (const auto boot = BootIds(entry.GetChipName());
          boot && OpenIds(link, result, boot->first, boot->second)) {
        result.vid = boot->first;
        result.pid = boot->second;
        opened = true;
      }
    }
    if (opened) {
      result.accessDenied.reset();  // a device was found; what failed next is another matter
      trace(TraceArea::Isp, "Special entry %s:%s found as %04X:%04X", entry.GetVID().c_str(),
            entry.GetPID().c_str(), result.vid, result.pid);
      if (loadSpecial) {
        result.special = loadSpecial(entry);
      } else {
        // Without a loader a default-built SpecialFirmware stands for the entry, so `found`
        // follows its default `loaded` value.
        result.special = SpecialFirmware{};
        result.special->chipName = entry.GetChipName();
      }
      result.found = result.special->loaded;
      // Firmware that cannot be used leaves no target to program.
      if (!result.found) result.targetReady = false;
      return result;
    }
  }
  // Reached only when no entry opened; special stays empty.
  result.targetReady = false;
  return result;
}

// Always 64 bytes: the fixed eight-byte head, then zeros.
std::vector<uint8_t> DeviceInfoCommand() {
  std::vector<uint8_t> cmd(64, 0);
  const uint8_t head[8] = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x01};
  std::copy(std::begin(head), std::end(head), cmd.begin());
  return cmd;
}

DeviceInfo QueryDeviceInfo(const LookupRequest& request, const LookupResult& target, DeviceLocks* locks,
                           hid::HidLink& link) {
  DeviceInfo info;
  std::unique_ptr<DeviceLock> held;  // for the one report out and the one in
  ZTR_HID_DEVICE rec{};
  // The query is locked only when locks are given and record 0 has a non-empty location; otherwise
  // it runs without a lock.
  if (locks && link.device(0, &rec)) {  // a look-up leaves record 0 current
    if (const std::string location = link.location(rec.path); !location.empty()) {
      LockAttempt attempt = locks->tryLock(location);
      // A busy device is not sent anything, so answered stays false.
      if (attempt.busy) {
        info.busy = DeviceBusyText(rec.serial, attempt.holder);
        return info;
      }
      // A lock that cannot be made at all does not stop a query of one
      // report: the run, which needs it, says why.
      held = std::move(attempt.lock);
    }
  }
  // `held`, when set, keeps the lock until the return, covering the report out and the one in.
  const std::vector<uint8_t> cmd = DeviceInfoCommand();
  if (!link.setFeature(cmd.data(), static_cast<int>(cmd.size()))) return info;
  SpinWait(10);
  uint8_t answer[64] = {};
  if (!link.getFeature(answer, sizeof answer)) return info;
  // The edits are shown as typed with "0x" in front: "0C45" shows as "0x0C45".
  if (request.specialPids.empty()) {
    info.vid = "0x" + request.vid;
    info.pid = "0x" + request.pid;
  } else {
    info.vid = Hex4(target.vid);
    info.pid = Hex4(target.pid);
  }
  char rev[8];
  // Only the first answer byte is used, as the revision: 0x21 gives "0x21".
  std::snprintf(rev, sizeof rev, "0x%02X", answer[0]);
  info.rev = rev;
  info.answered = true;
  return info;
}

DeviceInformationResult DeviceInformation(bool packageMode, const LookupRequest& request,
                                          const SpecialPidLoader& loadSpecial, DeviceLocks* locks,
                                          hid::HidLink& link) {
  DeviceInformationResult result;
  // Outside package mode the link is not touched and asked stays false.
  if (!packageMode) return result;
  result.asked = true;
  const auto code = FindFamilyCode(request.chipName);
  // A chip outside the catalogue gets 8-byte reports here, while an unknown special entry gets 64
  // in FindTargetDevice.
  link.setReportLength(code ? ReportLengthForFamily(*code) : 8);
  result.lookup = FindTargetDevice(request, loadSpecial, link);
  if (result.lookup.found) result.info = QueryDeviceInfo(request, result.lookup, locks, link);
  link.endSession();  // the device is not kept open while the window waits for the user
  return result;
}

PasswordCheck CheckPassword(std::string_view text, uint8_t packed[4]) {
  // Checks run empty, then length, then digits; only the first 8 characters are checked and
  // packed, so longer text passes. "12345678" packs to 0x12 0x34 0x56 0x78; `packed` is written
  // only on Ok.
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
  // Reached only for a value outside the enumeration.
  return nullptr;
}

DeviceListSelection::DeviceListSelection(std::vector<std::string> serials)
    : serials_(std::move(serials)), ticked_(serials_.size(), false) {
  // The list opens with every row ticked and the next Select All unticking.
  pressSelectAll();
}

// A row outside the list is ignored.
void DeviceListSelection::setTicked(size_t row, bool on) {
  if (row < ticked_.size()) ticked_[row] = on;
}

// The flag flips after each press: the constructor's press ticks all with it true, so the next
// press unticks all.
void DeviceListSelection::pressSelectAll() {
  for (size_t i = 0; i < ticked_.size(); ++i) ticked_[i] = selectAll_;
  selectAll_ = !selectAll_;
}

uint32_t DeviceListSelection::mask() const {
  uint32_t m = 0;
  // Row i becomes bit i, so ticked rows 0 and 2 give 0b101, that is 5; rows from ZTR_MAX_DEVICES
  // on are left out.
  for (size_t i = 0; i < ticked_.size() && i < static_cast<size_t>(ZTR_MAX_DEVICES); ++i) {
    if (ticked_[i]) m |= 1u << i;
  }
  return m;
}

std::vector<std::string> AttachedDeviceSerials(const hid::HidLink& link) {
  std::vector<std::string> serials;
  const int count = link.deviceCount();
  for (int i = 0; i < count; ++i) {
    // The buffer starts zeroed, so a device whose serial is not written gets an empty row.
    char serial[ZTR_TEXT_SIZE] = {};
    link.serialNumber(i, serial);
    serials.emplace_back(serial);
  }
  return serials;
}

}  // namespace zisp
