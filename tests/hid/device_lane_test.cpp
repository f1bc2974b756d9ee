// The lane of a device: the port part of its path.
#include <gtest/gtest.h>

#include "hid/device_lane.h"

namespace {

TEST(DeviceLaneTest, PortOfThePathWithoutTheInterface) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/hidraw3#VID_0C45&PID_7300#usb-0000:00:14.0-1.2/input0#hidraw", "usb-0000:00:14.0-1.2"},
      {"/dev/hidraw4#VID_0C45&PID_7903#usb-0000:00:14.0-1.2/input1#hidraw", "usb-0000:00:14.0-1.2"},
      {"/dev/hidraw0#VID_0C45&PID_7300#hidraw0#hidraw", "hidraw0"},
      {"vhid#VID_0C45&PID_7300#port-1#hid", "port-1"},
      {"vhid#VID_0C45&PID_7300#a/inputs#hid", "a/inputs"},  // not an interface number
      {"vhid#VID_0C45&PID_7300#a/input#hid", "a/input"},
      {"a#b#c", "c"},
      {"no-hash", "no-hash"},
      {"", ""},
  };
  for (const auto& [path, lane] : cases) EXPECT_EQ(zisp::hid::DeviceLane(path), lane) << path;
}

}  // namespace
