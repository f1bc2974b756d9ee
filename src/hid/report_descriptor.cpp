#include "hid/report_descriptor.h"

#include <array>
#include <vector>

namespace zisp::hid {
namespace {

// Item tags (prefix byte with the size bits masked off).
enum : uint8_t {
  kInput = 0x80,
  kOutput = 0x90,
  kFeature = 0xB0,
  kCollection = 0xA0,
  kEndCollection = 0xC0,
  kUsagePage = 0x04,
  kReportSize = 0x74,
  kReportId = 0x84,
  kReportCount = 0x94,
  kPush = 0xA4,
  kPop = 0xB4,
  kUsage = 0x08,
};

constexpr uint8_t kApplicationCollection = 0x01;
constexpr uint8_t kConstantFlag = 0x01;
constexpr uint8_t kVariableFlag = 0x02;
// Reports longer than this do not fit the 16-bit lengths of the capabilities.
constexpr uint64_t kMaxReportBits = 0xFFFEull * 8;
constexpr int kMaxPushDepth = 16;

struct Globals {
  uint16_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

// Bits per report ID for one report type; index 0 is "no report ID".
using BitTotals = std::array<uint64_t, 256>;

uint16_t byteLength(const BitTotals& bits) {
  uint64_t longest = 0;
  for (uint64_t b : bits) longest = b > longest ? b : longest;
  if (longest == 0) return 0;
  return static_cast<uint16_t>((longest + 7) / 8 + 1);  // + report ID byte, always counted
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): one pass, one switch over the item tags and their state
std::optional<ReportDescriptorInfo> parseReportDescriptor(std::span<const uint8_t> d) {
  ReportDescriptorInfo info;
  Globals g;
  std::vector<Globals> stack;
  BitTotals input{}, output{}, feature{};
  bool topLevelSeen = false, sawValue = false;
  // The first Usage of the local items that precede the next main item.
  uint32_t pendingUsage = 0;
  bool havePendingUsage = false;
  int depth = 0;

  size_t pos = 0;
  while (pos < d.size()) {
    const uint8_t prefix = d[pos];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (d.size() - pos < 3) return std::nullopt;
      const size_t len = d[pos + 1];
      if (d.size() - pos - 3 < len) return std::nullopt;
      pos += 3 + len;
      continue;
    }
    static constexpr size_t kSizes[4] = {0, 1, 2, 4};
    const size_t size = kSizes[prefix & 0x03];
    if (d.size() - pos - 1 < size) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t(d[pos + 1 + i]) << (8 * i);
    pos += 1 + size;

    const uint8_t tag = prefix & 0xFC;
    switch (tag) {
      case kUsagePage: g.usagePage = static_cast<uint16_t>(value); break;
      case kReportSize: g.reportSize = value; break;
      case kReportCount: g.reportCount = value; break;
      case kReportId:
        if (value == 0 || value > 255) return std::nullopt;
        g.reportId = static_cast<uint8_t>(value);
        info.usesReportIds = true;
        break;
      case kPush:
        if (stack.size() >= kMaxPushDepth) return std::nullopt;
        stack.push_back(g);
        break;
      case kPop:
        if (stack.empty()) return std::nullopt;
        g = stack.back();
        stack.pop_back();
        break;
      case kUsage:
        if (!havePendingUsage) {
          pendingUsage = value;
          havePendingUsage = true;
        }
        break;
      case kCollection:
        if (depth == 0 && !topLevelSeen && (value & 0xFF) == kApplicationCollection) {
          topLevelSeen = true;
          // A 4-byte usage carries its own page in the upper half.
          if (havePendingUsage && pendingUsage > 0xFFFF) {
            info.usagePage = static_cast<uint16_t>(pendingUsage >> 16);
          } else {
            info.usagePage = g.usagePage;
          }
          info.usage = static_cast<uint16_t>(havePendingUsage ? pendingUsage & 0xFFFF : 0);
        }
        ++depth;
        break;
      case kEndCollection:
        if (depth == 0) return std::nullopt;
        --depth;
        break;
      case kInput:
      case kOutput:
      case kFeature: {
        const uint64_t bits = uint64_t(g.reportSize) * g.reportCount;
        BitTotals& totals = tag == kInput ? input : tag == kOutput ? output : feature;
        totals[g.reportId] += bits;
        if (totals[g.reportId] > kMaxReportBits) return std::nullopt;
        if (tag == kFeature && !(value & kConstantFlag) && bits > 0) {
          const bool isValue = (value & kVariableFlag) && g.reportSize > 1;
          if (isValue) {
            if (!sawValue) info.firstFeatureValueReportId = g.reportId;
            sawValue = true;
            ++info.featureValueItems;
          } else {
            ++info.featureButtonItems;
          }
        }
        break;
      }
      default: break;  // other globals and locals do not change the lengths
    }
    // Local items apply to the next main item only.
    if ((prefix & 0x0C) == 0x00) havePendingUsage = false;
  }
  if (depth != 0) return std::nullopt;     // collection left open: truncated
  if (!topLevelSeen) return std::nullopt;  // no application collection: nothing to talk to
  // A report ID in use means no item may sit outside a numbered report.
  if (info.usesReportIds && (input[0] || output[0] || feature[0])) return std::nullopt;

  info.inputReportByteLength = byteLength(input);
  info.outputReportByteLength = byteLength(output);
  info.featureReportByteLength = byteLength(feature);
  return info;
}

}  // namespace zisp::hid
