// Boot-loader devices started from the simulator's command line and reached
// over the virtual HID bus, as the tool reaches them.
#include <gtest/gtest.h>

#include <set>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "isp/isp_command.h"
#include "sim/bootloader_model.h"
#include "support/sim_process.h"

namespace zisp {
namespace {

constexpr int kOk = 5;  // RETURN_OK

TEST(BootloaderCommandLine, TwoChipsOnTheBusEraseAndReportTheirBlankChecksums) {
  SimProcess sim({"0c45:7500:0100:8,kind=bootloader,family=2,revision=0c",
                  "0c45:7500:0100:8,kind=bootloader,family=2,start=boot,bad-blank"});
  ASSERT_TRUE(sim.running());
  hid::ScopedPlatform scope(hid::makeVirtualBusPlatform(sim.socketPath()));
  ZTR_Set_Report_Length(8);
  ASSERT_EQ(ZTR_Open_HID(0x0C45, 0x7500), 0);
  ASSERT_EQ(ZTR_Get_Device_Count(), 2);

  std::multiset<uint16_t> blanks;
  for (int i = 0; i < 2; ++i) {
    ZTR_Select_Device(i);
    ASSERT_TRUE(ZTR_Set_Feature(sim::kBootModeCommand.data(), 8));
    ISP_Command isp;
    ISP_Command::Bytes4 version{};
    ASSERT_EQ(isp.GetFirmwareVersion(version), kOk);
    EXPECT_EQ(version, (ISP_Command::Bytes4{0x00, 0x03, 0x00, 0x00}));
    ASSERT_EQ(isp.CompareISPPassword({0x40, 0x91, 0x72, 0x63}), kOk);
    ASSERT_EQ(isp.EnableErase(0, 0x50), kOk);
    ASSERT_EQ(isp.CheckEraseResult(), kOk);
    uint16_t sum = 0;
    ASSERT_EQ(isp.GetCheckSum(0, sum), kOk);
    blanks.insert(sum);
  }
  // The chip with the blank-check fault answers one more than the row's A138.
  EXPECT_EQ(blanks, (std::multiset<uint16_t>{0xA138, 0xA139}));
  ZTR_Close_HID();
}

}  // namespace
}  // namespace zisp
