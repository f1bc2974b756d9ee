// The device link's main cases, once over the in-process fake platform and
// once end to end: through the virtual HID bus client to a running
// zantrel-isp-sim, chosen by ZISP_VIRTUAL_HID as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hid/ztr_hid.h"
#include "sim/fake_hid_platform.h"
#include "sim/feature_store_device.h"
#include "support/sim_process.h"

using namespace zisp::hid;

namespace {

// These ids match the VID_0C45&PID_7300 in the fake paths and the "0c45:7300" in the simulator
// specs, so both back ends find the devices under one look-up.
constexpr uint16_t kVid = 0x0C45, kPid = 0x7300;

// payload is the data length of the feature report; the device's report is one byte longer to hold
// the leading report ID. reportId 0 means an unnumbered report, and a nonzero value makes the
// interface unsuitable.
struct DeviceDesc {
  std::string serial;
  int payload = 8;  // 8 or 64
  int reportId = 0;
};

// Puts devices behind the link and installs the platform that reaches them.
class Rig {
 public:
  // Virtual, so that resetting the fixture's unique_ptr<Rig> also destroys the subclass's platform
  // scope and simulator.
  virtual ~Rig() = default;
  virtual bool start(const std::vector<DeviceDesc>& devices) = 0;
};

class FakeRig : public Rig {
 public:
  bool start(const std::vector<DeviceDesc>& devices) override {
    auto fake = std::make_shared<FakeHidPlatform>();
    for (const DeviceDesc& d : devices) {
      FakeDeviceSpec devSpec;
      devSpec.path = "vhid#VID_0C45&PID_7300#" + d.serial + "#hid";
      devSpec.vid = kVid;
      devSpec.pid = kPid;
      devSpec.descriptor = vendorFeatureDescriptor(d.payload, d.reportId);
      // The store device keeps the whole payload+1 byte report it receives and answers with it,
      // which the transfer tests below rely on.
      devSpec.device = std::make_shared<zisp::sim::FeatureStoreDevice>(d.payload + 1);
      fake->addDevice(devSpec);
    }
    // The fake platform is installed for the link only while scope_ lives, so it lasts exactly as
    // long as the rig.
    scope_ = std::make_unique<ScopedPlatform>(fake);
    return true;
  }

 private:
  std::unique_ptr<ScopedPlatform> scope_;
};

class SimProcessRig : public Rig {
 public:
  // Clears the variable so a later rig or test does not pick up a socket of a simulator that has
  // stopped.
  ~SimProcessRig() override { unsetenv("ZISP_VIRTUAL_HID"); }
  bool start(const std::vector<DeviceDesc>& devices) override {
    std::vector<std::string> specs;
    for (const DeviceDesc& d : devices) {
      // One spec per device; the report-id option is added only when it is nonzero, leaving the
      // default unnumbered report.
      specs.push_back("0c45:7300:0100:" + std::to_string(d.payload) + ",serial=" + d.serial +
                      (d.reportId ? ",report-id=" + std::to_string(d.reportId) : ""));
    }
    sim_ = std::make_unique<SimProcess>(specs);
    // If the simulator did not start, false makes the fixture's ASSERT fail the test before any
    // link call.
    if (!sim_->running()) return false;
    // No platform installed: the link picks the bus from the environment.
    setenv("ZISP_VIRTUAL_HID", sim_->socketPath().c_str(), 1);
    scope_ = std::make_unique<ScopedPlatform>(nullptr);
    return true;
  }
  void stopSimulator() { sim_->stop(); }

 private:
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<ScopedPlatform> scope_;
};

class LinkCasesTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The report length is global link state and one test sets it to 64, so it is reset to 8 both
  // before and after every test.
  void SetUp() override { ZTR_Set_Report_Length(8); }
  void TearDown() override { ZTR_Set_Report_Length(8); }

  // A fresh rig with these devices; the previous one goes away first.
  void start(const std::vector<DeviceDesc>& devices) {
    rig_.reset();
    // The test parameter names the back end, so each TEST_P runs once per rig.
    if (std::string(GetParam()) == "Fake") {
      rig_ = std::make_unique<FakeRig>();
    } else {
      rig_ = std::make_unique<SimProcessRig>();
    }
    ASSERT_TRUE(rig_->start(devices));
  }

  std::string serial(int index) {
    // The zero-filled buffer keeps the text terminated. If the look-up fails, the EXPECT records
    // the failure and an empty string comes back.
    char buf[ZTR_TEXT_SIZE] = {};
    EXPECT_TRUE(ZTR_Get_Serial_Number(index, buf));
    return buf;
  }

  std::unique_ptr<Rig> rig_;
};

TEST_P(LinkCasesTest, TwoIdenticalDevicesAreBothRecorded) {
  start({{"unit-a"}, {"unit-b"}});
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  EXPECT_EQ(ZTR_Get_Device_Count(), 2);
  EXPECT_EQ(serial(0), "unit-a");
  EXPECT_EQ(serial(1), "unit-b");
}

TEST_P(LinkCasesTest, UnsuitableInterfacesAreNotRecorded) {
  // 65-byte feature report while 9 is expected; a feature report with ID 1.
  for (const DeviceDesc& d : {DeviceDesc{"long", 64, 0}, DeviceDesc{"numbered", 8, 1}}) {
    start({d});
    EXPECT_EQ(ZTR_Open_HID(kVid, kPid), ZTR_E_FAIL) << d.serial;
    EXPECT_EQ(ZTR_Get_Device_Count(), 0) << d.serial;
  }
}

TEST_P(LinkCasesTest, NothingPresentFails) {
  start({});
  EXPECT_EQ(ZTR_Open_HID(kVid, kPid), ZTR_E_FAIL);
  EXPECT_EQ(ZTR_Get_Device_Count(), 0);
}

TEST_P(LinkCasesTest, SelectOutOfRangeAddressesTheFirstDevice) {
  start({{"unit-a"}, {"unit-b"}});
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  const uint8_t a[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  const uint8_t b[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  // Device 0 gets bytes a and device 1 gets bytes b, so a later read shows which device is
  // addressed.
  ZTR_Select_Device(0);
  ASSERT_TRUE(ZTR_Set_Feature(a, 8));
  ZTR_Select_Device(1);
  ASSERT_TRUE(ZTR_Set_Feature(b, 8));
  // 2 equals the device count, so it is just out of range. Selecting 1 first makes the check prove
  // that an out-of-range index moves to device 0 rather than keeping the last selection.
  for (int outside : {5, 2, -1}) {
    ZTR_Select_Device(1);
    ZTR_Select_Device(outside);
    uint8_t in[8] = {};
    ASSERT_TRUE(ZTR_Get_Feature(in, 8));
    EXPECT_EQ(std::vector<uint8_t>(in, in + 8), std::vector<uint8_t>(a, a + 8)) << outside;
  }
}

// On a 64-byte device, an 8-byte set replaces only the first 8 bytes of the report. The rest are
// still the 0xAA bytes of the earlier full set, and the store device echoes the whole report back.
TEST_P(LinkCasesTest, ShortSetOnLongDeviceSendsTheStaleTail) {
  start({{"big", 64}});
  ZTR_Set_Report_Length(64);
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  const std::vector<uint8_t> full(64, 0xAA);
  ASSERT_TRUE(ZTR_Set_Feature(full.data(), 64));
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(ZTR_Set_Feature(eight, 8));
  // The store device answers with the whole report it was sent.
  std::vector<uint8_t> in(64);
  ASSERT_TRUE(ZTR_Get_Feature(in.data(), 64));
  std::vector<uint8_t> expected(eight, eight + 8);
  expected.resize(64, 0xAA);
  EXPECT_EQ(in, expected);
}

// On an 8-byte device, a 64-byte get fills only the first 8 bytes and leaves the caller's other 56
// bytes (0xEE) unchanged.
TEST_P(LinkCasesTest, LongGetOnShortDeviceCopiesEightBytes) {
  start({{"small", 8}});
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  const uint8_t sent[8] = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x5B};
  ASSERT_TRUE(ZTR_Set_Feature(sent, 8));
  std::vector<uint8_t> in(64, 0xEE);
  ASSERT_TRUE(ZTR_Get_Feature(in.data(), 64));
  std::vector<uint8_t> expected(sent, sent + 8);
  expected.resize(64, 0xEE);
  EXPECT_EQ(in, expected);
}

// The name generator makes the parameter text the test-name suffix, so a failure shows Fake or
// SimProcess.
INSTANTIATE_TEST_SUITE_P(Backends, LinkCasesTest, ::testing::Values("Fake", "SimProcess"),
                         [](const auto& info) { return std::string(info.param); });

// Stopping the simulator after one successful transfer makes every later set and get fail, as if
// the device had been unplugged.
TEST(SimProcessTest, SimulatorGoingAwayFailsTransfersLikeAnUnpluggedDevice) {
  SimProcessRig rig;
  ZTR_Set_Report_Length(8);
  ASSERT_TRUE(rig.start({{"unit-a"}}));
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  uint8_t data[8] = {1};
  ASSERT_TRUE(ZTR_Set_Feature(data, 8));
  rig.stopSimulator();
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  EXPECT_FALSE(ZTR_Get_Feature(data, 8));
}

}  // namespace
