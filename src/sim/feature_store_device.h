#pragma once
// A device that keeps the last feature report set for each report ID and
// returns it on a get: enough to exercise the transport without a boot loader.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "sim/virtual_hid_device.h"

namespace zisp::sim {

class FeatureStoreDevice : public VirtualHidDevice {
 public:
  // reportByteLength: the feature report length, report ID byte included
  // (9 for an 8-byte payload, 65 for 64).
  explicit FeatureStoreDevice(int reportByteLength);

  bool setFeature(std::span<const uint8_t> report) override;
  int getFeature(uint8_t reportId, std::span<uint8_t> out) override;

  // The last report set with that ID (ID byte first), as received.
  std::vector<uint8_t> lastReport(uint8_t reportId) const;
  int setCount() const;
  int getCount() const;

 private:
  const int reportByteLength_;
  mutable std::mutex lock_;
  std::map<uint8_t, std::vector<uint8_t>> stored_;
  int sets_ = 0;
  int gets_ = 0;
};

}  // namespace zisp::sim
