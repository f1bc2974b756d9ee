// Device look-up, information query, device list rules and password check.
#include "engine/device_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_rig.h"

namespace zisp {
namespace {

// Zero ids leave the ids to the simulator's defaults. Callers that need exact ids pass them.
sim::BootloaderConfig Device(int family, uint16_t vid = 0, uint16_t pid = 0) {
  sim::BootloaderConfig c;
  c.familyCode = family;
  c.vid = vid;
  c.pid = pid;
  return c;
}

class LookupTest : public ::testing::Test {
 protected:
  // Every test starts with an 8-byte report length.
  void SetUp() override { ZTR_Set_Report_Length(8); }
  test::EngineRig rig_;
  LookupRequest request_;
  std::vector<std::string> loaded_;  // VIDs of the special entries handed to the loader
  // Records each entry it is handed as "VID:PID" and answers with firmware marked loaded under the
  // entry's chip name. A test can then see which entries were loaded and that the result carries
  // the loader's answer.
  SpecialPidLoader loader_ = [this](const SpecialPidEntry& e) {
    loaded_.push_back(e.GetVID() + ":" + e.GetPID());
    SpecialFirmware firmware;
    firmware.loaded = true;
    firmware.chipName = e.GetChipName();
    return firmware;
  };
};

// The edited ids are attached, so they are found directly: targetReady is set and no special entry
// is involved.
TEST_F(LookupTest, FindsTheEditedIdsWithoutFallback) {
  rig_.addDevice(Device(0, 0x0C45, 0x7300));
  request_.vid = "0c45";
  request_.pid = "7300";
  request_.chipName = "KX6P7759";  // family 2: a fall-back would look for 7500
  const LookupResult found = FindTargetDevice(request_, loader_);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.vid, 0x0C45);
  EXPECT_EQ(found.pid, 0x7300);
  EXPECT_EQ(found.targetReady, true);
  EXPECT_FALSE(found.special);
}

// The edited ids are absent, and the family-2 boot-loader ids are found instead. This happens only
// while checkBootLoaderId allows the fall-back.
TEST_F(LookupTest, FallsBackToTheFamilysBootLoaderIds) {
  rig_.addDevice(Device(2));  // 0C45:7500
  request_.vid = "0C45";
  request_.pid = "7903";
  request_.chipName = "KX6P7759";
  const LookupResult found = FindTargetDevice(request_, loader_);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.pid, 0x7500);

  request_.checkBootLoaderId = false;
  const LookupResult none = FindTargetDevice(request_, loader_);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.targetReady, false);
}

// A chip name outside the table gives no family, so there are no fall-back ids to try.
TEST_F(LookupTest, UnknownChipHasNoFallback) {
  rig_.addDevice(Device(0));
  request_.vid = "0C45";
  request_.pid = "7903";
  request_.chipName = "KX6P9999";
  EXPECT_FALSE(FindTargetDevice(request_, loader_).found);
}

// Entries a and b name ids no device has. Only c matches, and loaded_ holds just c's ids, so only
// the found entry is loaded. With the fall-back turned off, the boot-loader ids play no part.
TEST_F(LookupTest, SpecialEntriesAreTriedInOrderAndTheFoundOneLoaded) {
  rig_.addDevice(Device(12, 0x0C45, 0x7C03));  // 64-byte reports
  SpecialPidEntry a, b, c;
  a.Set("0x0C45", "0x7C01", "KX6P7764", "a.kx6", "KX6", 0);
  b.Set("0x0C45", "0x7C02", "KX48P72x", "b.hex", "HEX", 0);
  c.Set("0x0C45", "0x7C03", "KX6P77E52B", "c.kx6", "KX6", 1);
  request_.specialPids = {a, b, c};
  request_.checkBootLoaderId = false;
  const LookupResult found = FindTargetDevice(request_, loader_);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(loaded_, std::vector<std::string>{"0x0C45:0x7C03"});
  EXPECT_EQ(found.pid, 0x7C03);
  ASSERT_TRUE(found.special);
  EXPECT_EQ(found.special->chipName, "KX6P77E52B");

  // The loader's answer is the look-up's answer.
  loader_ = [](const SpecialPidEntry& e) {
    SpecialFirmware refused;
    refused.chipName = e.GetChipName();
    refused.refusal = UserNotice::Message("refused");
    return refused;
  };
  const LookupResult refused = FindTargetDevice(request_, loader_);
  EXPECT_FALSE(refused.found);
  EXPECT_EQ(refused.targetReady, false);
  ASSERT_TRUE(refused.special);
  EXPECT_EQ(refused.special->refusal, UserNotice::Message("refused"));
}

TEST_F(LookupTest, InformationQueryShowsTheRevision) {
  sim::BootloaderConfig config = Device(0);
  config.revision = 0x0A;
  rig_.addDevice(config);
  request_.chipName = "KX6P7764";
  request_.vid = "0C45";
  request_.pid = "7300";
  // The ids come back upper-case with a 0x prefix, and the revision 0x0A as "0x0A".
  const DeviceInformationResult shown = DeviceInformation(true, request_, loader_);
  ASSERT_TRUE(shown.info.answered);
  EXPECT_EQ(shown.info.vid, "0x0C45");
  EXPECT_EQ(shown.info.pid, "0x7300");
  EXPECT_EQ(shown.info.rev, "0x0A");

  request_.pid = "7301";  // nothing attached there: the fields are emptied
  request_.checkBootLoaderId = false;
  // With the fall-back off nothing is found. asked stays true while every field is emptied.
  const DeviceInformationResult none = DeviceInformation(true, request_, loader_);
  EXPECT_TRUE(none.asked);
  EXPECT_FALSE(none.info.answered);
  EXPECT_EQ(none.info.rev, "");
  EXPECT_EQ(none.info.vid, "");
}

TEST_F(LookupTest, InformationIsAPackageModeButton) {
  auto model = rig_.addDevice(Device(0));
  request_.vid = "0C45";
  request_.pid = "7300";
  // With false as the first argument no query is made. The result is not asked, and the device
  // receives no set report.
  const DeviceInformationResult result = DeviceInformation(false, request_, loader_);
  EXPECT_FALSE(result.asked);  // the window leaves its fields as they are
  EXPECT_FALSE(result.info.answered);
  EXPECT_EQ(model->setCount(), 0);
}

// An optional 0x prefix is accepted, with digits in either case. Empty text, a bare prefix, a
// non-hex digit and values above 0xFFFF ("10000") all give nullopt.
TEST(HexIds, ParsedWithOrWithoutPrefix) {
  EXPECT_EQ(ParseHexId("0c45"), 0x0C45);
  EXPECT_EQ(ParseHexId("0x7C03"), 0x7C03);
  EXPECT_EQ(ParseHexId(""), std::nullopt);
  EXPECT_EQ(ParseHexId("0x"), std::nullopt);
  EXPECT_EQ(ParseHexId("12G4"), std::nullopt);
  EXPECT_EQ(ParseHexId("10000"), std::nullopt);
}

// Bit i of the mask is row i, so two ticked rows give 3. With every row ticked, select-all clears
// them all and a second press ticks them all again. Unticking row 0 then leaves 2.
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
  // Ten rows are ticked, but only the first eight give bits, so the mask is 0xFF.
  DeviceListSelection list(std::vector<std::string>(10, "s"));
  EXPECT_EQ(list.mask(), 0xFFu);
}

struct PasswordCase {
  const char* text;
  PasswordCheck result;
  std::array<uint8_t, 4> packed;
};

// Each pair of digits packs into one byte, the first digit in the high nibble: "40917263" becomes
// 40 91 72 63. The failing cases expect the zeroed buffer unchanged.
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
    // A fresh zeroed buffer for each case, so no bytes carry over from the previous one.
    uint8_t packed[4] = {};
    EXPECT_EQ(CheckPassword(c.text, packed), c.result) << c.text;
    EXPECT_EQ((std::array<uint8_t, 4>{packed[0], packed[1], packed[2], packed[3]}), c.packed) << c.text;
  }
  // Each failing check has its own message.
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::TooShort), "Password should be 8 characters!!");
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::NotDigits), "Only 0 ~ 9 can be filled!!");
  EXPECT_STREQ(PasswordCheckMessage(PasswordCheck::Empty), "Password should be entered!!");
}

}  // namespace
}  // namespace zisp
