#pragma once
// How many devices of a chip's ids are attached, for a window that shows it
// while idle. Counted from the platform's listing (on hidraw: sysfs, nothing
// opened), apart from the device link's table, so a count never disturbs the
// link's current device. Never asked during a run.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device_lookup.h"
#include "hid/hid_platform.h"

namespace zisp {

// The ids a look-up with this request would look for: the VID/PID edits and,
// when the request allows the fall-back, the boot-loader ids of its chip's
// family (none for a chip outside the catalogue). Each pair once, target ids
// first. Special entries are not watched.
std::vector<DeviceIds> WatchedDeviceIds(const LookupRequest& request);

struct AttachedDevices {
  int count = 0;         // listed interfaces with one of the ids
  int accessDenied = 0;  // of those, the ones this user may not open
  bool operator==(const AttachedDevices&) const = default;
};

// Counts the HID interfaces with one of the ids. Interfaces whose ids the
// listing does not give are not counted.
AttachedDevices CountAttachedDevices(hid::HidPlatform& platform, std::span<const DeviceIds> ids);

// "No device attached", "1 device attached", "3 devices attached", with
// ", access denied" when every one of them is refused, or ", access denied
// to 1" when some are.
std::string AttachedDevicesText(const AttachedDevices& attached);

}  // namespace zisp
