/*
 * Fakes the HID platform: a list of device specs, each behind a FaultyTransport, and a table of
 * open handles holding each handle's path and open mode. Every call looks its device up again from
 * the handle, so once a device is removed or its link reports not present, later calls fail with
 * ENODEV. Failures leave an errno code in a per-thread slot read by lastError. Counts of opens and
 * closes and the list of interface classes asked for let tests check how the host used the
 * platform.
 */
#include "sim/fake_hid_platform.h"

#include <algorithm>
#include <cerrno>

namespace zisp::hid {
namespace {

// thread_local, so each thread reads only its own last failure, as with errno.
thread_local int t_lastError = 0;

// errno as hidraw would give it for a failed call; false.
bool fail(int error) {
  t_lastError = error;
  return false;
}

}  // namespace

int FakeHidPlatform::lastError() const { return t_lastError; }

void FakeHidPlatform::addDevice(FakeDeviceSpec devSpec) {
  std::lock_guard<std::mutex> lock(lock_);
  zisp::sim::TransportFaults faults = devSpec.faults;
  // The spec's own refuse flags are joined with the fault set by OR, so either one switches the
  // refusal on.
  faults.refuseReadWrite = faults.refuseReadWrite || devSpec.refuseReadWrite;
  faults.refuseOpen = faults.refuseOpen || devSpec.refuseOpen;
  auto link = std::make_shared<zisp::sim::FaultyTransport>(devSpec.device, faults);
  devices_.push_back({std::move(devSpec), std::move(link)});
}

void FakeHidPlatform::removeDevice(const std::string& path) {
  std::lock_guard<std::mutex> lock(lock_);
  // Every entry with that path goes; handles still open on it stay in the table, but their later
  // calls find no device and fail with ENODEV.
  std::erase_if(devices_, [&](const Device& d) { return d.devSpec.path == path; });
}

int FakeHidPlatform::openCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return opens_;
}

int FakeHidPlatform::closeCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return closes_;
}

int FakeHidPlatform::openHandles() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(handles_.size());
}

std::vector<HidInterfaceClass> FakeHidPlatform::listedClasses() const {
  std::lock_guard<std::mutex> lock(lock_);
  return listed_;
}

std::shared_ptr<zisp::sim::FaultyTransport> FakeHidPlatform::transport(const std::string& path) const {
  std::lock_guard<std::mutex> lock(lock_);
  const Device* d = deviceLocked(path);
  return d ? d->link : nullptr;
}

const FakeHidPlatform::Device* FakeHidPlatform::deviceLocked(const std::string& path) const {
  for (const Device& d : devices_) {
    // A device whose link is not present counts as absent here although its entry remains.
    if (d.devSpec.path == path && d.link->present()) return &d;
  }
  return nullptr;
}

const FakeHidPlatform::Device* FakeHidPlatform::deviceForHandleLocked(HidHandle handle,
                                                                      OpenMode* mode) const {
  auto it = handles_.find(handle);
  // A closed or never issued handle finds nothing.
  if (it == handles_.end()) return nullptr;
  if (mode) *mode = it->second.mode;
  return deviceLocked(it->second.path);
}

std::vector<HidInterfaceEntry> FakeHidPlatform::listInterfaces(HidInterfaceClass cls) {
  std::lock_guard<std::mutex> lock(lock_);
  // Every class asked for is recorded, even when no device matches it.
  listed_.push_back(cls);
  std::vector<HidInterfaceEntry> out;
  for (const Device& d : devices_) {
    if (d.devSpec.interfaceClass == cls && d.link->present()) {
      out.push_back({d.devSpec.path, true, d.devSpec.vid, d.devSpec.pid});
    }
  }
  return out;
}

HidHandle FakeHidPlatform::open(const std::string& path, OpenMode mode) {
  std::lock_guard<std::mutex> lock(lock_);
  const Device* d = deviceLocked(path);
  // No present device gives ENOENT; a present one whose transport refuses this mode gives EACCES.
  if (!d || !d->link->mayOpen(mode == OpenMode::ReadWrite)) {
    fail(d ? EACCES : ENOENT);
    return kInvalidHandle;
  }
  // Each open takes a fresh number from the counter, so a closed handle's number is not issued
  // again.
  const HidHandle h = nextHandle_++;
  handles_[h] = {path, mode};
  ++opens_;
  return h;
}

bool FakeHidPlatform::attributes(HidHandle handle, HidAttributes& out) {
  std::lock_guard<std::mutex> lock(lock_);
  const Device* d = deviceForHandleLocked(handle);
  if (!d) return fail(ENODEV);
  out = {d->devSpec.vid, d->devSpec.pid, d->devSpec.version};
  return true;
}

bool FakeHidPlatform::reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> lock(lock_);
  const Device* d = deviceForHandleLocked(handle);
  if (!d) return fail(ENODEV);
  out = d->devSpec.descriptor;
  return true;
}

bool FakeHidPlatform::setFeature(HidHandle handle, std::span<const uint8_t> report) {
  std::shared_ptr<zisp::sim::FaultyTransport> link;
  {
    std::lock_guard<std::mutex> lock(lock_);
    OpenMode mode{};
    const Device* d = deviceForHandleLocked(handle, &mode);
    // Checks run in this order: no device ENODEV, a handle not opened read-write EBADF, a spec
    // without a device model EPIPE; getFeature keeps the same order.
    if (!d) return fail(ENODEV);
    if (mode != OpenMode::ReadWrite) return fail(EBADF);
    if (!d->devSpec.device) return fail(EPIPE);
    link = d->link;
  }
  // The device model runs outside the platform lock: it may take its time.
  if (link->setFeature(report)) return true;
  return fail(link->present() ? EPIPE : ENODEV);  // refused as a stalled request, or gone
}

int FakeHidPlatform::getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) {
  std::shared_ptr<zisp::sim::FaultyTransport> link;
  {
    std::lock_guard<std::mutex> lock(lock_);
    OpenMode mode{};
    const Device* d = deviceForHandleLocked(handle, &mode);
    const int error = !d ? ENODEV : mode != OpenMode::ReadWrite ? EBADF : !d->devSpec.device ? EPIPE : 0;
    if (error) {
      fail(error);
      return -1;
    }
    link = d->link;
  }
  // A negative count is a failure and sets the code; any other count is passed back as it is.
  const int n = link->getFeature(reportId, out);
  if (n < 0) fail(link->present() ? EPIPE : ENODEV);
  return n;
}

void FakeHidPlatform::close(HidHandle handle) {
  std::lock_guard<std::mutex> lock(lock_);
  // Closing an unknown or already closed handle changes no count.
  if (handles_.erase(handle)) ++closes_;
}

std::string FakeHidPlatform::location(const std::string& path) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const Device& d : devices_) {
    // Unlike deviceLocked this looks at entries whose link is not present too.
    if (d.devSpec.path == path) return d.devSpec.location;
  }
  return {};
}

}  // namespace zisp::hid

namespace zisp::hid {

std::string FakeHidPlatform::usbSerialNumber(const std::string& path) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Only a present device gives its serial; otherwise the answer is an empty string.
  const Device* d = deviceLocked(path);
  return d ? d->devSpec.usbSerial : std::string();
}

}  // namespace zisp::hid
