// Counting the attached devices of a chip's ids for the tool-mode window.
#include "engine/device_presence.h"

#include <gtest/gtest.h>

#include "sim/fake_hid_platform.h"

namespace zisp {
namespace {

// A fake HID device at the given path and ids, with an 8-byte vendor feature descriptor.
hid::FakeDeviceSpec Device(const std::string& path, uint16_t vid, uint16_t pid) {
  hid::FakeDeviceSpec device;
  device.path = path;
  device.vid = vid;
  device.pid = pid;
  device.descriptor = hid::vendorFeatureDescriptor(8);
  return device;
}

// The edited target ids come first. The family's boot-loader ids follow only when the fall-back is
// allowed and the chip name is in the table.
TEST(DevicePresence, WatchesTheTargetIdsAndTheFamilysBootLoaderIds) {
  LookupRequest request;
  request.vid = "0C45";
  request.pid = "7903";
  struct Case {
    const char* chip;
    bool fallBack;
    std::vector<DeviceIds> ids;
  };
  const Case cases[] = {
      {"KX6P7764", true, {{0x0C45, 0x7903}, {0x0C45, 0x7300}}},  // family 0
      {"KX48P72x", true, {{0x0C45, 0x7903}, {0x0C45, 0x7900}}},  // family 9
      {"KX6P7764", false, {{0x0C45, 0x7903}}},                   // settings forbid the fall-back
      {"", true, {{0x0C45, 0x7903}}},                            // no chip chosen yet
      {"NOT-A-CHIP", true, {{0x0C45, 0x7903}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    request.checkBootLoaderId = c.fallBack;
    request.chipName = c.chip;
    EXPECT_EQ(WatchedDeviceIds(request), c.ids);
  }
  // Edits that name the boot-loader ids give them once; unreadable edits none.
  request.checkBootLoaderId = true;
  request.chipName = "KX6P7764";
  request.pid = "7300";
  // The edited ids equal family 0's boot-loader ids, so the pair is listed once.
  EXPECT_EQ(WatchedDeviceIds(request), (std::vector<DeviceIds>{{0x0C45, 0x7300}}));
  request.vid = "zz";
  // The unreadable vid "zz" drops the target pair, but the boot-loader pair remains.
  EXPECT_EQ(WatchedDeviceIds(request), (std::vector<DeviceIds>{{0x0C45, 0x7300}}));
}

// AttachedDevices holds {attached, denied}.
TEST(DevicePresence, CountsPlugAndUnplugAndRefusedDevicesWithoutOpeningTheOthers) {
  hid::FakeHidPlatform platform;
  const std::vector<DeviceIds> ids = {{0x0C45, 0x7903}, {0x0C45, 0x7300}};
  EXPECT_EQ(CountAttachedDevices(platform, ids), (AttachedDevices{0, 0}));

  platform.addDevice(Device("a", 0x0C45, 0x7903));
  platform.addDevice(Device("mouse", 0x046D, 0xC077));  // someone else's device
  // The mouse's ids are not watched, so it is not counted.
  EXPECT_EQ(CountAttachedDevices(platform, ids), (AttachedDevices{1, 0}));

  hid::FakeDeviceSpec held = Device("held", 0x0C45, 0x7300);
  held.refuseReadWrite = true;  // another program has it: not a matter of rights
  platform.addDevice(held);
  hid::FakeDeviceSpec denied = Device("denied", 0x0C45, 0x7300);
  denied.refuseOpen = true;
  platform.addDevice(denied);
  // "held" refuses read-write and counts as attached without a denial. "denied" refuses to open
  // and counts both as attached and as denied, which gives {3, 1}.
  EXPECT_EQ(CountAttachedDevices(platform, ids), (AttachedDevices{3, 1}));
  // Asking leaves nothing open.
  EXPECT_EQ(platform.openHandles(), 0);

  platform.removeDevice("a");
  platform.removeDevice("held");
  // Only "denied" remains, so {1, 1}. An empty id list counts nothing, even with devices attached.
  EXPECT_EQ(CountAttachedDevices(platform, ids), (AttachedDevices{1, 1}));
  EXPECT_EQ(CountAttachedDevices(platform, {}), (AttachedDevices{0, 0}));
}

// The count takes a singular or plural noun. "access denied" stands alone when every attached
// device is denied, and becomes "access denied to N" when only some are.
TEST(DevicePresence, Texts) {
  struct Case {
    AttachedDevices attached;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "No device attached"},
      {{1, 0}, "1 device attached"},
      {{3, 0}, "3 devices attached"},
      {{1, 1}, "1 device attached, access denied"},
      {{2, 2}, "2 devices attached, access denied"},
      {{3, 1}, "3 devices attached, access denied to 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachedDevicesText(c.attached), c.text);
}

}  // namespace
}  // namespace zisp
