#pragma once
// Finding the device to program, asking it for its information, the device
// list's selection rules and the password check: the window-thread steps
// before a run, shared by the window and the command-line front end. Each
// step takes what it needs as a record and answers with one; what the user
// is to see comes back as data.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_lock.h"
#include "engine/special_pid_entry.h"
#include "engine/special_pid_firmware.h"
#include "hid/hid_link.h"

namespace zisp {

// The device ids of a package that names none, and of the bench's default
// target.
inline constexpr const char* kDefaultPackageVid = "0C45";
inline constexpr const char* kDefaultPackagePid = "7903";

struct DeviceIds {
  uint16_t vid = 0;
  uint16_t pid = 0;
  bool operator==(const DeviceIds&) const = default;
};

// What a look-up goes by.
struct LookupRequest {
  std::string vid;  // the VID and PID edits, hexadecimal, as typed
  std::string pid;
  // The chip whose family's boot-loader ids are the fall-back.
  std::string chipName;
  bool checkBootLoaderId = true;
  // A package's special entries; when there are any, they replace the edits.
  std::vector<SpecialPidEntry> specialPids;
};

// What a look-up found.
struct LookupResult {
  // A device was found and, when through a special entry, its firmware was
  // loaded.
  bool found = false;
  // The ids the device link was opened with.
  uint16_t vid = 0;
  uint16_t pid = 0;
  // The outcome for the window's target-ready flag; nothing when the look-up
  // leaves it as it was (a special entry found through the boot-loader ids).
  std::optional<bool> targetReady;
  // The special entry whose device was found, and what loading its firmware
  // gave.
  std::optional<SpecialFirmware> special;
  // Nothing was found, but a device with these ids (the first such) exists
  // and refused to be opened (no permission on the device node).
  std::optional<DeviceIds> accessDenied;
};

// Loads the firmware of the special entry whose device was found.
using SpecialPidLoader = std::function<SpecialFirmware(const SpecialPidEntry&)>;

// A VID or PID text read as hexadecimal, with or without a "0x" prefix.
// Nothing when it holds no hexadecimal digit, is followed by anything that is
// not one, or does not fit 16 bits.
std::optional<uint16_t> ParseHexId(std::string_view text);

// Opens the device link on the target: the VID/PID edits, or the special
// entries in list order (each setting its own report length), with a
// fall-back to the family's boot-loader ids when checkBootLoaderId is set.
// With special entries the entry found is handed to loadSpecial (none: the
// firmware counts as not loaded), whose answer decides `found`. The look-up
// and the steps below work on `link`, by default the process's own.
LookupResult FindTargetDevice(const LookupRequest& request, const SpecialPidLoader& loadSpecial,
                              hid::HidLink& link = hid::defaultLink());

// What the device-information command gave: the VID:, PID: and REV: fields.
struct DeviceInfo {
  bool answered = false;
  std::string vid;  // the three fields; all empty when not answered
  std::string pid;
  std::string rev;
  // The device is held by another program of the tool, and by which
  // ("device busy: ..."); it was not asked.
  std::string busy;
};

// Sends the device-information command to the device the look-up found. The
// shown ids are the edits' texts, or with special entries the ids found.
// With locks, the device is locked for the query as a run locks it: a device
// that another program of the tool holds is not asked, since its report
// would land in the middle of that program's run.
DeviceInfo QueryDeviceInfo(const LookupRequest& request, const LookupResult& target,
                           DeviceLocks* locks = nullptr, hid::HidLink& link = hid::defaultLink());

struct DeviceInformationResult {
  bool asked = false;  // package mode: the look-up ran; otherwise nothing was done
  LookupResult lookup;
  DeviceInfo info;  // on any failure the three fields are empty
};

// The Device information button: package mode only. Sets the report length
// from the chip name, looks the device up and queries it.
DeviceInformationResult DeviceInformation(bool packageMode, const LookupRequest& request,
                                          const SpecialPidLoader& loadSpecial, DeviceLocks* locks = nullptr,
                                          hid::HidLink& link = hid::defaultLink());

// 64-byte device-information command.
std::vector<uint8_t> DeviceInfoCommand();

// Password check of the password edit: 8 decimal digits packed into 4 bytes
// of BCD, first digit in the high nibble of the first byte.
enum class PasswordCheck { Ok, Empty, TooShort, NotDigits };
PasswordCheck CheckPassword(std::string_view text, uint8_t packed[4]);
// The message for a refused password ("Password should be entered!!", ...);
// nullptr for Ok.
const char* PasswordCheckMessage(PasswordCheck result);
// The selection rules of the device list: every row ticked on opening, a
// Select All that flips between ticking and unticking all rows, and an OK
// that turns the ticked rows 0..7 into the device mask.
class DeviceListSelection {
 public:
  explicit DeviceListSelection(std::vector<std::string> serials);

  const std::vector<std::string>& serials() const { return serials_; }
  bool ticked(size_t row) const { return row < ticked_.size() && ticked_[row]; }
  void setTicked(size_t row, bool on);
  void pressSelectAll();
  uint32_t mask() const;

 private:
  std::vector<std::string> serials_;
  std::vector<bool> ticked_;
  bool selectAll_ = true;
};

// Serials of the devices the device link holds, in table order.
std::vector<std::string> AttachedDeviceSerials(const hid::HidLink& link = hid::defaultLink());

}  // namespace zisp
