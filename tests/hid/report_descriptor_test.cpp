// Report descriptors of common device kinds, read as the host's HID driver
// reads them, and descriptors that must be refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"

using zisp::hid::parseReportDescriptor;
using zisp::hid::ReportDescriptorInfo;

namespace {

// Reads whitespace-separated hex words from the test data folder. A missing file gives an empty
// vector, which the parser refuses, plus a failed expectation. A word that is not hex makes stoul
// throw.
std::vector<uint8_t> loadHex(const std::string& name) {
  std::ifstream in(std::string(ZISP_TEST_DATA_DIR) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<uint8_t> bytes;
  for (std::string word; in >> word;) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

// Expected capabilities for one file. Each length counts a leading report ID byte on top of the
// data, for example 8 data bytes give 9. A length is 0 when the descriptor has no report of that
// kind.
struct Golden {
  const char* file;
  uint16_t usagePage, usage;
  uint16_t input, output, feature;
  bool featureValues;
  uint8_t firstFeatureValueReportId;
};

class GoldenDescriptorTest : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenDescriptorTest, YieldsTheCapabilities) {
  const Golden& g = GetParam();
  const auto info = parseReportDescriptor(loadHex(g.file));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->usagePage, g.usagePage);
  EXPECT_EQ(info->usage, g.usage);
  EXPECT_EQ(info->inputReportByteLength, g.input);
  EXPECT_EQ(info->outputReportByteLength, g.output);
  EXPECT_EQ(info->featureReportByteLength, g.feature);
  // Only the presence of feature value items is compared, not their number.
  EXPECT_EQ(info->featureValueItems > 0, g.featureValues);
  EXPECT_EQ(info->firstFeatureValueReportId, g.firstFeatureValueReportId);
}

INSTANTIATE_TEST_SUITE_P(Files, GoldenDescriptorTest,
                         ::testing::Values(Golden{"vendor_feature8.hex", 0xFF00, 1, 9, 9, 9, true, 0},
                                           Golden{"vendor_feature64.hex", 0xFF00, 1, 65, 65, 65, true, 0},
                                           Golden{"vendor_feature8_id1.hex", 0xFF00, 1, 33, 0, 9, true, 1},
                                           Golden{"boot_keyboard.hex", 0x0001, 6, 9, 2, 0, false, 0},
                                           Golden{"boot_mouse.hex", 0x0001, 2, 4, 0, 0, false, 0},
                                           // The longest of two numbered feature reports decides.
                                           Golden{"keyboard_consumer_features.hex", 0x0001, 6, 8, 0, 64, true,
                                                  5}),
                         [](const auto& info) {
                           // Cuts the name at the first dot, so boot_mouse.hex becomes boot_mouse.
                           // Test names may not contain dots.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(ReportDescriptorTest, GeneratedVendorDescriptorsMatchTheirRequest) {
  struct Case {
    int payload, reportId;
    uint16_t feature;
    uint8_t id;
  };
  // Each case gives the payload, the report ID, the expected feature length (payload plus one, so
  // 300 gives 301, above one byte) and the expected first feature value report ID.
  for (const Case c : {Case{8, 0, 9, 0}, Case{64, 0, 65, 0}, Case{8, 1, 9, 1}, Case{300, 0, 301, 0}}) {
    const auto info = parseReportDescriptor(zisp::hid::vendorFeatureDescriptor(c.payload, c.reportId));
    ASSERT_TRUE(info.has_value()) << c.payload;
    EXPECT_EQ(info->featureReportByteLength, c.feature);
    EXPECT_EQ(info->firstFeatureValueReportId, c.id);
    EXPECT_EQ(info->usagePage, 0xFF00);
  }
  // The virtual bus contract's example descriptor, byte for byte.
  const std::vector<uint8_t> example = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                        0x00, 0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0xB1, 0x02, 0xC0};
  // The one-argument call must produce exactly these bytes, so the default report ID gives this
  // form.
  EXPECT_EQ(zisp::hid::vendorFeatureDescriptor(8), example);
}

TEST(ReportDescriptorTest, EveryTruncationOfARealDescriptorIsRefused) {
  // One top-level collection each: any cut leaves an item short or a
  // collection open. The copies are exact-sized, so the sanitizers catch any
  // read past the end.
  for (const char* file : {"boot_mouse.hex", "vendor_feature64.hex"}) {
    const std::vector<uint8_t> full = loadHex(file);
    // The full file must parse first, so each refusal below comes from the cut alone.
    ASSERT_TRUE(parseReportDescriptor(full).has_value()) << file;
    for (size_t n = 0; n < full.size(); ++n) {
      // Copies only the first n bytes into a new vector. n = 0 gives an empty descriptor, and n
      // never reaches the full size.
      const std::vector<uint8_t> cut(full.begin(), full.begin() + n);
      EXPECT_FALSE(parseReportDescriptor(cut).has_value()) << file << " cut to " << n;
    }
  }
}

TEST(ReportDescriptorTest, MalformedDescriptorsAreRefused) {
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"end collection without collection", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xC0}},
      {"pop without push", {0x09, 0x01, 0xA1, 0x01, 0xB4, 0xC0}},
      {"report ID 0", {0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0xC0}},
      {"item outside any numbered report",
       {0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0x85, 0x01, 0x95, 0x01, 0xB1, 0x02,
        0xC0}},
      {"report longer than 16-bit lengths",
       {0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02,
        0xC0}},
      {"long item running past the end", {0x09, 0x01, 0xA1, 0x01, 0xFE, 0x10, 0x00, 0x01}},
      {"no collection at all", {0x75, 0x08, 0x95, 0x01, 0xB1, 0x02}},
      {"empty", {}},
  };
  // Every case must be refused; the name is printed on failure so the offending case can be found.
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(parseReportDescriptor(bytes).has_value()) << name;
  }
}

TEST(ReportDescriptorTest, PushAndPopRestoreTheGlobals) {
  // Push, widen the fields to 16 bits for one input, pop back to 8 bits.
  const std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                                  0x04, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0xB1, 0x02, 0xC0};
  const auto info = parseReportDescriptor(d);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->inputReportByteLength, 9);    // 4 x 16 bits + ID byte
  EXPECT_EQ(info->featureReportByteLength, 5);  // 4 x 8 bits + ID byte
}

}  // namespace
