#pragma once
// The link between a bus and one simulated device, with the faults a real USB
// link shows: another program holding the device (read/write opens refused),
// a transfer that fails, a device that is unplugged mid-run. Any
// VirtualHidDevice can sit behind it; the in-process fake platform and the
// virtual HID bus server both carry their devices through it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "sim/virtual_hid_device.h"

namespace zisp::sim {

struct TransportFaults {
  bool refuseReadWrite = false;
  bool refuseOpen = false;  // no open at all, as without permission on the node
  int failSetAt = 0;        // the Nth set (1-based) fails; 0 = none
  int failGetAt = 0;        // the Nth get (1-based) fails; 0 = none
  int disappearAfter = 0;   // gone after this many transfers (sets and gets); 0 = never
};

class FaultyTransport {
 public:
  explicit FaultyTransport(std::shared_ptr<VirtualHidDevice> device, TransportFaults faults = {})
      : device_(std::move(device)), faults_(faults) {}

  bool present() const {
    std::lock_guard<std::mutex> lock(lock_);
    return presentLocked();
  }

  // False when the device is gone or refuses opens, or for read/write when
  // that is refused.
  bool mayOpen(bool readWrite) const {
    std::lock_guard<std::mutex> lock(lock_);
    return presentLocked() && !faults_.refuseOpen && !(readWrite && faults_.refuseReadWrite);
  }

  // Failed transfers count as transfers too: the host did send them.
  bool setFeature(std::span<const uint8_t> report) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!presentLocked()) return false;
    ++sets_;
    if (sets_ == faults_.failSetAt) return false;
    return device_->setFeature(report);
  }

  int getFeature(uint8_t reportId, std::span<uint8_t> out) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!presentLocked()) return -1;
    ++gets_;
    if (gets_ == faults_.failGetAt) return -1;
    return device_->getFeature(reportId, out);
  }

  int transfers() const {
    std::lock_guard<std::mutex> lock(lock_);
    return sets_ + gets_;
  }

  void unplug() {
    std::lock_guard<std::mutex> lock(lock_);
    unplugged_ = true;
  }

  const std::shared_ptr<VirtualHidDevice>& device() const { return device_; }

 private:
  bool presentLocked() const {
    return !unplugged_ && (faults_.disappearAfter <= 0 || sets_ + gets_ < faults_.disappearAfter);
  }

  std::shared_ptr<VirtualHidDevice> device_;
  TransportFaults faults_;
  mutable std::mutex lock_;
  int sets_ = 0;
  int gets_ = 0;
  bool unplugged_ = false;
};

}  // namespace zisp::sim
