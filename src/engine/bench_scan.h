#pragma once
// What is plugged into the bench: every attached device whose ids belong to
// the tool (a family's boot-loader ids, or the default target ids of the
// VID/PID edits), with the interface the tool would talk to.
#include <cstdint>
#include <string>
#include <vector>

namespace zisp {
namespace hid {
class HidPlatform;
}

struct AttachedDevice {
  std::string lane;  // hid::DeviceLane of the path
  std::string path;
  std::string usbSerial;  // empty when the device has none or the platform cannot tell
  uint16_t vid = 0, pid = 0, version = 0;
  int reportPayload = 0;  // 8 or 64 bytes
  // The ids are a family's boot-loader ids: the unit waits in its boot
  // loader. Otherwise it runs its user firmware.
  bool bootLoader = false;
  std::vector<int> families;  // the families whose boot-loader ids these are
};

struct BenchScan {
  std::vector<AttachedDevice> devices;  // in enumeration order
  // Devices with the tool's ids that could not be opened at all (permission).
  struct Refused {
    std::string path;
    uint16_t vid, pid;
  };
  std::vector<Refused> refused;
};

// Lists every HID interface of the platform once. Interfaces whose feature
// report is not 8 or 64 bytes without a report ID are not the ISP interface
// and are left out, as the device link leaves them out.
BenchScan ScanBench(hid::HidPlatform& platform);
// The same on the installed platform.
BenchScan ScanBench();

}  // namespace zisp
