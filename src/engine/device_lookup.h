#pragma once
// Finding the device to program, asking it for its information, the device
// list's selection rules and the password check: the window-thread steps
// before a run, shared by the window and the command-line front end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_lock.h"
#include "engine/dialog_state.h"
#include "engine/special_pid_entry.h"

namespace zisp {

// The device ids of a package that names none, and of the bench's default
// target.
inline constexpr const char* kDefaultPackageVid = "0C45";
inline constexpr const char* kDefaultPackagePid = "7903";

// Loads a special entry's firmware, chip name and code-security level into
// the window state; false when its firmware cannot be used.
using SpecialPidLoader = std::function<bool(const SpecialPidEntry&)>;

// A VID or PID text read as hexadecimal, with or without a "0x" prefix.
// Nothing when it holds no hexadecimal digit, is followed by anything that is
// not one, or does not fit 16 bits.
std::optional<uint16_t> ParseHexId(std::string_view text);

// Opens the device link on the target: the VID/PID edits, or the special
// entries in list order (each setting its own report length), with a
// fall-back to the family's boot-loader ids when m_bCheckBootLoaderId is set.
// Fills m_wTargetVid/m_wTargetPid and m_bTargetReady. With special entries the
// entry found is handed to loadSpecial, whose answer is the result.
// lookupAccessDenied (with deniedVid/deniedPid) says whether no device was
// found although one of the tried ids belongs to a device that may not be
// opened.
bool FindTargetDevice(DialogState& state, const SpecialPidLoader& loadSpecial);

// Sends the device-information command to the current device and fills
// m_strDevVid, m_strDevPid and m_strDevRev. With locks, the device is locked
// for the query as a run locks it: a device that another program of the tool
// holds is not asked (false, deviceBusy says why), since its report would
// land in the middle of that program's run.
bool QueryDeviceInfo(DialogState& state, DeviceLocks* locks = nullptr);

// The Device information button: package mode only (false and nothing done
// otherwise). Sets the report length from the chip name, looks the device up
// and queries it; on any failure the three fields are emptied.
bool DeviceInformation(DialogState& state, const SpecialPidLoader& loadSpecial, DeviceLocks* locks = nullptr);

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
std::vector<std::string> AttachedDeviceSerials();

}  // namespace zisp
