/*
 * Works out which ids a look-up would try, counts the matching HID interfaces in the platform's
 * listing, and turns the count into the idle window's status text. WatchedDeviceIds builds the id
 * list that CountAttachedDevices matches against; AttachedDevicesText only formats the count.
 */
#include "engine/device_presence.h"

#include <algorithm>

#include "engine/device_lookup.h"
#include "image/chip_catalogue.h"

namespace zisp {

std::vector<DeviceIds> WatchedDeviceIds(const LookupRequest& request) {
  std::vector<DeviceIds> ids;
  const auto add = [&ids](DeviceIds id) {
    // Duplicates are dropped: edits equal to the boot-loader ids leave a single pair.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  const auto vid = ParseHexId(request.vid);
  const auto pid = ParseHexId(request.pid);
  if (vid && pid) add({*vid, *pid});
  if (request.checkBootLoaderId) {
    if (const auto code = FindFamilyCode(request.chipName)) {
      if (const FamilyProfile* row = FindFamilyProfile(*code)) add({row->bootVid, row->bootPid});
    }
  }
  return ids;
}

AttachedDevices CountAttachedDevices(hid::HidPlatform& platform, std::span<const DeviceIds> ids) {
  AttachedDevices attached;
  // An empty id list gives zero without asking the platform for its listing.
  if (ids.empty()) return attached;
  for (const hid::HidInterfaceEntry& entry : platform.listInterfaces(hid::HidInterfaceClass::Hid)) {
    if (!entry.idsKnown) continue;
    if (std::find(ids.begin(), ids.end(), DeviceIds{entry.vid, entry.pid}) == ids.end()) continue;
    ++attached.count;
    // mayOpen is asked only for matching entries, and each refusal counts once toward
    // accessDenied.
    if (!platform.mayOpen(entry.path)) ++attached.accessDenied;
  }
  return attached;
}

std::string AttachedDevicesText(const AttachedDevices& attached) {
  if (attached.count <= 0) return "No device attached";
  std::string text = attached.count == 1 ? std::string("1 device attached")
                                         : std::to_string(attached.count) + " devices attached";
  // Count 3 with 3 refused gives "3 devices attached, access denied"; with 1 refused, "3 devices
  // attached, access denied to 1".
  if (attached.accessDenied >= attached.count) text += ", access denied";
  else if (attached.accessDenied > 0) text += ", access denied to " + std::to_string(attached.accessDenied);
  return text;
}

}  // namespace zisp
