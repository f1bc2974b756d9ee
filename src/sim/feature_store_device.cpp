/*
 * Keeps, for each report ID, the last feature report the host set, and serves gets from that
 * store, padded with zeros or cut to the fixed report length. A single mutex guards the store and
 * both transfer counters.
 */
#include "sim/feature_store_device.h"

#include <algorithm>

namespace zisp::sim {

// A length below 1 is raised to 1, so getFeature can always write the ID byte at report[0].
FeatureStoreDevice::FeatureStoreDevice(int reportByteLength)
    : reportByteLength_(std::max(reportByteLength, 1)) {}

bool FeatureStoreDevice::setFeature(std::span<const uint8_t> report) {
  // An empty report has no ID byte to key it by, so it is refused and not counted as a set.
  if (report.empty()) return false;
  std::lock_guard<std::mutex> lock(lock_);
  stored_[report[0]].assign(report.begin(), report.end());
  ++sets_;
  return true;
}

int FeatureStoreDevice::getFeature(uint8_t reportId, std::span<uint8_t> out) {
  std::lock_guard<std::mutex> lock(lock_);
  ++gets_;
  // A report that was never set reads as zeros, as a freshly reset device.
  std::vector<uint8_t> report(reportByteLength_, 0);
  auto it = stored_.find(reportId);
  if (it != stored_.end()) {
    // A stored report longer than the report length is cut, and a shorter one leaves the rest
    // zero: with length 9 and 5 bytes stored, bytes 5 to 8 read 0.
    std::copy_n(it->second.begin(), std::min(it->second.size(), report.size()), report.begin());
  }
  // The ID byte always carries the ID asked for, even for a report that was never set.
  report[0] = reportId;
  const size_t n = std::min(out.size(), report.size());
  std::copy_n(report.begin(), n, out.begin());
  // The bytes copied: the smaller of the caller's buffer and the report length.
  return static_cast<int>(n);
}

std::vector<uint8_t> FeatureStoreDevice::lastReport(uint8_t reportId) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = stored_.find(reportId);
  return it == stored_.end() ? std::vector<uint8_t>{} : it->second;
}

int FeatureStoreDevice::setCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return sets_;
}

int FeatureStoreDevice::getCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return gets_;
}

}  // namespace zisp::sim
