#pragma once
// An in-process platform for tests: devices are described in code and their
// feature reports are served by any zisp::sim::VirtualHidDevice, through the
// same fault-injecting link the virtual HID bus server uses. It implements
// the device link's platform seam but lives with the simulated devices, so
// the link (src/hid) knows nothing of them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "sim/faulty_transport.h"
#include "sim/virtual_hid_device.h"

namespace zisp::hid {

struct FakeDeviceSpec {
  std::string path;
  uint16_t vid = 0, pid = 0, version = 0;
  std::vector<uint8_t> descriptor;
  HidInterfaceClass interfaceClass = HidInterfaceClass::Hid;
  // Without a device every transfer fails.
  std::shared_ptr<zisp::sim::VirtualHidDevice> device;
  bool refuseReadWrite = false;       // another program holds it: query opens only
  bool refuseOpen = false;            // no permission: no open at all
  zisp::sim::TransportFaults faults;  // the two refusals above add to these
  // Where the run lock sees it; empty (the default): an in-process device
  // that no other program can reach, nothing to lock.
  std::string location;
  // The USB serial number string the device shows; empty: none.
  std::string usbSerial;
};

class FakeHidPlatform : public HidPlatform {
 public:
  void addDevice(FakeDeviceSpec devSpec);
  void removeDevice(const std::string& path);

  // Successful opens so far, and closes so far; the difference is the number
  // of handles still open.
  int openCount() const;
  int closeCount() const;
  int openHandles() const;
  // The classes listInterfaces was asked for, in order.
  std::vector<HidInterfaceClass> listedClasses() const;
  // The link to a device, for its transfer count or to unplug it.
  std::shared_ptr<zisp::sim::FaultyTransport> transport(const std::string& path) const;

  std::vector<HidInterfaceEntry> listInterfaces(HidInterfaceClass cls) override;
  HidHandle open(const std::string& path, OpenMode mode) override;
  bool attributes(HidHandle handle, HidAttributes& out) override;
  bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) override;
  bool setFeature(HidHandle handle, std::span<const uint8_t> report) override;
  int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) override;
  void close(HidHandle handle) override;
  std::string location(const std::string& path) const override;
  std::string usbSerialNumber(const std::string& path) const override;
  // As hidraw: EACCES for a refused open, ENOENT for an absent device,
  // ENODEV once it is gone, EBADF for a report on a query handle, EPIPE for
  // a transfer the device refused.
  int lastError() const override;

 private:
  struct Device {
    FakeDeviceSpec devSpec;
    std::shared_ptr<zisp::sim::FaultyTransport> link;
  };
  struct OpenHandle {
    std::string path;
    OpenMode mode;
  };

  const Device* deviceLocked(const std::string& path) const;
  const Device* deviceForHandleLocked(HidHandle handle, OpenMode* mode = nullptr) const;

  mutable std::mutex lock_;
  std::vector<Device> devices_;
  std::map<HidHandle, OpenHandle> handles_;
  HidHandle nextHandle_ = 1;
  int opens_ = 0;
  int closes_ = 0;
  std::vector<HidInterfaceClass> listed_;
};

}  // namespace zisp::hid
