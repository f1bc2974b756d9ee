/*
 * Tests how the boot-mode command is chosen and sent. BootModeCommandFor keeps the family's
 * default command unless the text is exactly 16 hex digits in either case; those digits become the
 * eight bytes in order. Any other length, or any non-hex character, keeps the default. The send
 * tests attach a fake HID device with 8-byte feature reports. They check the report that arrives
 * with ID 0 in front, or, when the device refuses, that the failure callback runs once and no
 * report is set.
 */
#include "isp/boot_mode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "hid/hid_link.h"
#include "image/chip_catalogue.h"
#include "sim/fake_hid_platform.h"
#include "sim/feature_store_device.h"

namespace zisp {
namespace {

struct BootModeCase {
  int family;
  const char* text;
  BootModeCommand expected;
};

class BootModeTest : public ::testing::TestWithParam<BootModeCase> {};

const BootModeCommand kDefault = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x5B};
const BootModeCommand kFamily6 = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x81};
const BootModeCommand kCustom = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST_P(BootModeTest, ChoosesTheCommand) {
  const BootModeCase& c = GetParam();
  EXPECT_EQ(BootModeCommandFor(DefaultBootModeCommand(c.family), c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, BootModeTest,
                         ::testing::Values(BootModeCase{3, "", kDefault}, BootModeCase{6, "", kFamily6},
                                           BootModeCase{3, "0123456789ABCDEF", kCustom},
                                           BootModeCase{6, "0123456789abcdef", kCustom},
                                           BootModeCase{3, "0123456789ABCDE", kDefault},
                                           BootModeCase{6, "0123456789ABCDEF0", kFamily6},
                                           // 16 characters that are not all hexadecimal: refused.
                                           BootModeCase{3, "0123456789ABCDEG", kDefault},
                                           BootModeCase{6, "0x23456789ABCDEF", kFamily6},
                                           BootModeCase{3, "01 3456789ABCDEF", kDefault}));

class BootModeSendTest : public ::testing::Test {
 protected:
  // Builds a fake platform holding one device with this vendor/product pair and 8-byte vendor
  // feature reports, then opens it and selects the first match. refuseReadWrite makes the device
  // refuse transfers.
  void attach(bool refuseReadWrite) {
    auto platform = std::make_shared<hid::FakeHidPlatform>();
    device_ = std::make_shared<sim::FeatureStoreDevice>(9);
    hid::FakeDeviceSpec devSpec;
    devSpec.path = "fake-boot-0";
    devSpec.vid = 0x0C45;
    devSpec.pid = 0x7300;
    devSpec.descriptor = hid::vendorFeatureDescriptor(8);
    devSpec.device = device_;
    devSpec.refuseReadWrite = refuseReadWrite;
    platform->addDevice(devSpec);
    link_ = std::make_unique<hid::HidLink>(platform);
    link_->setReportLength(8);
    ASSERT_GE(link_->open(0x0C45, 0x7300), 0);
    link_->selectDevice(0);
  }

  std::shared_ptr<sim::FeatureStoreDevice> device_;
  std::unique_ptr<hid::HidLink> link_;
  int failures_ = 0;
  // Counts how often ReturnBootMode reports an unsent command.
  std::function<void()> onSendFailed_ = [this] { ++failures_; };
};

TEST_F(BootModeSendTest, SendsTheEightBytesWithReportIdZero) {
  attach(false);
  ASSERT_TRUE(ReturnBootMode(*link_, 0x0C45, 0x7300, DefaultBootModeCommand(6), "", onSendFailed_));
  // The report is ID 0 followed by the eight bytes of family 6's default command.
  const std::vector<uint8_t> expected = {0x00, 0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x81};
  EXPECT_EQ(device_->lastReport(0), expected);
  EXPECT_EQ(failures_, 0);
}

TEST_F(BootModeSendTest, UnsentCommandIsReportedAndFails) {
  attach(true);
  EXPECT_FALSE(ReturnBootMode(*link_, 0x0C45, 0x7300, DefaultBootModeCommand(3), "", onSendFailed_));
  EXPECT_EQ(failures_, 1);
  // On failure the callback runs once and the device received no set.
  EXPECT_EQ(device_->setCount(), 0);
}

}  // namespace
}  // namespace zisp
