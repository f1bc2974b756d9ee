#pragma once
// What the device link needs to know of a HID report descriptor: the report
// byte lengths as the host's HID class driver computes them (report ID byte
// included, longest report of each type), the top-level usage, and the feature
// value items.
#include <cstdint>
#include <optional>
#include <span>

namespace zisp::hid {

struct ReportDescriptorInfo {
  uint16_t usagePage = 0;  // of the first top-level collection
  uint16_t usage = 0;
  uint16_t inputReportByteLength = 0;  // 0 when there is no such report
  uint16_t outputReportByteLength = 0;
  uint16_t featureReportByteLength = 0;
  uint16_t featureValueItems = 0;  // non-constant variable feature items wider than 1 bit
  uint16_t featureButtonItems = 0;
  uint8_t firstFeatureValueReportId = 0;
  bool usesReportIds = false;
};

// nullopt for a malformed or truncated descriptor. Never reads past its end.
std::optional<ReportDescriptorInfo> parseReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace zisp::hid
