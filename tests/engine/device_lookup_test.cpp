// Device look-up, information query, device list rules and password check.
#include "engine/device_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_rig.h"

namespace zisp {
namespace {

sim::BootloaderConfig Device(int family, uint16_t vid = 0, uint16_t pid = 0) {
  sim::BootloaderConfig c;
  c.familyCode = family;
  c.vid = vid;
  c.pid = pid;
  return c;
}

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { ZTR_Set_Report_Length(8); }
  test::EngineRig rig_;
  DialogState state_;
  std::vector<std::string> loaded_;  // VIDs of the special entries handed to the loader
  SpecialPidLoader loader_ = [this](const SpecialPidEntry& e) {
    loaded_.push_back(e.GetVID() + ":" + e.GetPID());
    return true;
  };
};

TEST_F(LookupTest, FindsTheEditedIdsWithoutFallback) {
  rig_.addDevice(Device(0, 0x0C45, 0x7300));
  state_.editVid = "0c45";
  state_.editPid = "7300";
  state_.m_strChipName = "KX6P7759";  // family 2: a fall-back would look for 7500
  ASSERT_TRUE(FindTargetDevice(state_, loader_));
  EXPECT_EQ(state_.m_wTargetVid, 0x0C45);
  EXPECT_EQ(state_.m_wTargetPid, 0x7300);
  EXPECT_TRUE(state_.m_bTargetReady);
}

TEST_F(LookupTest, FallsBackToTheFamilysBootLoaderIds) {
  rig_.addDevice(Device(2));  // 0C45:7500
  state_.editVid = "0C45";
  state_.editPid = "7903";
  state_.m_strChipName = "KX6P7759";
  ASSERT_TRUE(FindTargetDevice(state_, loader_));
  EXPECT_EQ(state_.m_wTargetPid, 0x7500);

  state_.m_bCheckBootLoaderId = false;
  EXPECT_FALSE(FindTargetDevice(state_, loader_));
  EXPECT_FALSE(state_.m_bTargetReady);
}

TEST_F(LookupTest, UnknownChipHasNoFallback) {
  rig_.addDevice(Device(0));
  state_.editVid = "0C45";
  state_.editPid = "7903";
  state_.m_strChipName = "KX6P9999";
  EXPECT_FALSE(FindTargetDevice(state_, loader_));
}

TEST_F(LookupTest, SpecialEntriesAreTriedInOrderAndTheFoundOneLoaded) {
  rig_.addDevice(Device(12, 0x0C45, 0x7C03));  // 64-byte reports
  SpecialPidEntry a, b, c;
  a.Set("0x0C45", "0x7C01", "KX6P7764", "a.kx6", "KX6", 0);
  b.Set("0x0C45", "0x7C02", "KX48P72x", "b.hex", "HEX", 0);
  c.Set("0x0C45", "0x7C03", "KX6P77E52B", "c.kx6", "KX6", 1);
  state_.m_SpecialPids = {a, b, c};
  state_.m_bCheckBootLoaderId = false;
  ASSERT_TRUE(FindTargetDevice(state_, loader_));
  EXPECT_EQ(loaded_, std::vector<std::string>{"0x0C45:0x7C03"});
  EXPECT_EQ(state_.m_wTargetPid, 0x7C03);

  // The loader's answer is the look-up's answer.
  loader_ = [](const SpecialPidEntry&) { return false; };
  EXPECT_FALSE(FindTargetDevice(state_, loader_));
}

TEST_F(LookupTest, InformationQueryShowsTheRevision) {
  sim::BootloaderConfig config = Device(0);
  config.revision = 0x0A;
  rig_.addDevice(config);
  state_.m_bPackage = true;
  state_.m_strChipName = "KX6P7764";
  state_.editVid = "0C45";
  state_.editPid = "7300";
  ASSERT_TRUE(DeviceInformation(state_, loader_));
  EXPECT_EQ(state_.m_strDevVid, "0x0C45");
  EXPECT_EQ(state_.m_strDevPid, "0x7300");
  EXPECT_EQ(state_.m_strDevRev, "0x0A");

  state_.editPid = "7301";  // nothing attached there: the fields are emptied
  state_.m_bCheckBootLoaderId = false;
  EXPECT_FALSE(DeviceInformation(state_, loader_));
  EXPECT_EQ(state_.m_strDevRev, "");
  EXPECT_EQ(state_.m_strDevVid, "");
}

TEST_F(LookupTest, InformationIsAPackageModeButton) {
  rig_.addDevice(Device(0));
  state_.editVid = "0C45";
  state_.editPid = "7300";
  state_.m_strDevRev = "unchanged";
  EXPECT_FALSE(DeviceInformation(state_, loader_));
  EXPECT_EQ(state_.m_strDevRev, "unchanged");
}

TEST(HexIds, ParsedWithOrWithoutPrefix) {
  EXPECT_EQ(ParseHexId("0c45"), 0x0C45);
  EXPECT_EQ(ParseHexId("0x7C03"), 0x7C03);
  EXPECT_EQ(ParseHexId(""), std::nullopt);
  EXPECT_EQ(ParseHexId("0x"), std::nullopt);
  EXPECT_EQ(ParseHexId("12G4"), std::nullopt);
  EXPECT_EQ(ParseHexId("10000"), std::nullopt);
}

TEST(DeviceList, OpensTickedAndSelectAllUnticksFirst) {
  DeviceListSelection list({"serial-a", "serial-b"});
  EXPECT_TRUE(list.ticked(0));
  EXPECT_TRUE(list.ticked(1));
  EXPECT_EQ(list.mask(), 3u);
  list.pressSelectAll();
  EXPECT_EQ(list.mask(), 0u);
  list.pressSelectAll();
  EXPECT_EQ(list.mask(), 3u);
  list.setTicked(0, false);
  EXPECT_EQ(list.mask(), 2u);
}

TEST(DeviceList, OnlyRowsZeroToSevenEnterTheMask) {
  DeviceListSelection list(std::vector<std::string>(10, "s"));
  EXPECT_EQ(list.mask(), 0xFFu);
}

struct PasswordCase {
  const char* text;
  PasswordCheck result;
  std::array<uint8_t, 4> packed;
};

TEST(Password, CheckedAndPackedAsBcd) {
  const PasswordCase cases[] = {
      {"", PasswordCheck::Empty, {}},
      {"1234567", PasswordCheck::TooShort, {}},
      {"1234567a", PasswordCheck::NotDigits, {}},
      {"00000000", PasswordCheck::Ok, {0, 0, 0, 0}},
      {"40917263", PasswordCheck::Ok, {0x40, 0x91, 0x72, 0x63}},
      {"123456789", PasswordCheck::Ok, {0x12, 0x34, 0x56, 0x78}},  // beyond the eighth: ignored
  };
  for (const PasswordCase& c : cases) {
    uint8_t packed[4] = {};
    EXPECT_EQ(CheckPassword(c.text, packed), c.result) << c.text;
    EXPECT_EQ((std::array<uint8_t, 4>{packed[0], packed[1], packed[2], packed[3]}), c.packed) << c.text;
  }
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::TooShort), "Password should be 8 characters!!");
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::NotDigits), "Only 0 ~ 9 can be filled!!");
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::Empty), "Password should be entered!!");
}

}  // namespace
}  // namespace zisp
