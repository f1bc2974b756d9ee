// The simulated boot loader behind the in-process device link, driven by the
// host's own command set: one device per command generation goes from its
// user firmware through erase, blank check, programming and verification
// back to user mode. Also the simulator's command-line form of the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"
#include "sim/bootloader_kind.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"

namespace zisp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The image checksums over the first n bytes.
uint16_t ByteSum(const Bytes& b, size_t n) { return zisp::ByteSum16({b.data(), n}); }
// The checksum the 32-bit path verifies against, taken over imageSize. ByteSum serves the 8-byte
// families over userCodeBytes.
uint16_t WordSum(const Bytes& b, size_t n) { return zisp::WordSum16({b.data(), n}); }

// Parameterised on the family code. Each instance runs against a fresh FakeHidPlatform that the
// member scope installs for the test's lifetime.
class BootloaderOverLink : public ::testing::TestWithParam<int> {
 protected:
  // attach changes the global report length to the model's payload length, so it is reset to 8
  // here. Otherwise later tests would start with a wrong length.
  void TearDown() override { ZTR_Set_Report_Length(8); }

  // Registers the model as the only fake device, sets the report length before opening and selects
  // device 0, so that ISP_Command calls reach it. The shared_ptr is shared with the platform,
  // which lets the test read the model's state afterwards.
  std::shared_ptr<BootloaderModel> attach(const BootloaderConfig& config) {
    auto model = std::make_shared<BootloaderModel>(config);
    hid::FakeDeviceSpec devSpec;
    devSpec.path = "vhid#VID_0C45&PID_0000#sim-0#hid";
    devSpec.vid = model->vid();
    devSpec.pid = model->pid();
    devSpec.version = 0x0100;
    // The descriptor is sized to the model's payload length, so 8-byte and 64-byte devices both
    // present matching feature reports.
    devSpec.descriptor = hid::vendorFeatureDescriptor(model->payloadLength(), 0);
    devSpec.device = model;
    fake->addDevice(devSpec);
    ZTR_Set_Report_Length(model->payloadLength());
    EXPECT_EQ(ZTR_Open_HID(model->vid(), model->pid()), 0);
    EXPECT_EQ(ZTR_Get_Device_Count(), 1);
    ZTR_Select_Device(0);
    return model;
  }

  // Declared before scope because members are initialised in declaration order, and scope needs
  // fake to exist already.
  std::shared_ptr<hid::FakeHidPlatform> fake = std::make_shared<hid::FakeHidPlatform>();
  hid::ScopedPlatform scope{fake};
};

constexpr int kOk = 5;  // RETURN_OK

TEST_P(BootloaderOverLink, ProgramsAndVerifiesAnImage) {
  BootloaderConfig config;
  config.familyCode = GetParam();
  config.revision = 0x0A;
  auto m = attach(config);
  const ChipParameters& b = m->parameters();
  const uint16_t n = static_cast<uint16_t>(b.programBlockCount);

  // User firmware: the device-information query, then the boot-mode command.
  std::array<uint8_t, 64> info{};
  std::copy(kDeviceInfoCommand.begin(), kDeviceInfoCommand.end(), info.begin());
  ASSERT_TRUE(ZTR_Set_Feature(info.data(), 64));
  std::array<uint8_t, 64> answer{};
  ASSERT_TRUE(ZTR_Get_Feature(answer.data(), 64));
  EXPECT_EQ(answer[0], 0x0A);
  const auto& boot = config.familyCode == 6 ? kBootModeCommandFamily6 : kBootModeCommand;
  ASSERT_TRUE(ZTR_Set_Feature(boot.data(), 8));

  // Each byte is (i * 29 + 3) mod 256, so the image does not repeat at short intervals. For
  // example, i = 10 gives 293 - 256 = 37.
  Bytes image(m->memorySize());
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29u + 3u);
  m->prepareImage(image);

  ISP_Command isp;
  ISP_Command::Bytes4 version{};
  const ISP_Command::Bytes4 password = {0x40, 0x91, 0x72, 0x63};
  uint16_t sum = 0;
  // 32-bit path: the erase and final program answers come back as 64-byte reports with the
  // checksum little-endian in bytes 8-9. n data reports of 64 bytes are written from image byte 0.
  if (m->is32Bit()) {
    ISP_Command::Bytes4 option{};
    ASSERT_EQ(isp.GetFirmwareVersion64(version, option), kOk);
    EXPECT_EQ(version, m->versionAnswer());
    EXPECT_EQ(option, m->optionWord());
    ASSERT_EQ(isp.CompareISPPassword64(), kOk);
    ASSERT_EQ(isp.EnableErase64(static_cast<uint16_t>(b.eraseStartAddr), uint8_t(b.erasePageCount)), kOk);
    std::array<uint8_t, 64> read{};
    ASSERT_TRUE(isp.ReadReport64(read));
    EXPECT_EQ(read[8] | (read[9] << 8), b.blankCheckSum);
    ASSERT_EQ(isp.EnableProgram64(0, n), kOk);
    for (uint16_t k = 0; k < n; ++k)
      ASSERT_TRUE(isp.WriteReport64(std::span<const uint8_t, 64>(&image[64u * k], 64)));
    ASSERT_TRUE(isp.ReadReport64(read));
    EXPECT_EQ(read[8] | (read[9] << 8), WordSum(image, b.imageSize));
    isp.ReturnUserMode();
  } else if (config.familyCode == 6) {
    ASSERT_EQ(isp.EnterISPMode(), kOk);
    ASSERT_EQ(isp.GetFirmwareVersionPolled(version), kOk);
    EXPECT_EQ(version, m->versionAnswer());
    ASSERT_EQ(isp.CompareISPPasswordPolled(password), kOk);
    ASSERT_EQ(isp.EnableErasePolled(static_cast<uint16_t>(b.eraseStartAddr), uint8_t(b.erasePageCount)), kOk);
    ASSERT_EQ(isp.CheckEraseResultPolled(), kOk);
    ASSERT_EQ(isp.GetCheckSumPolled(0, sum), kOk);
    EXPECT_EQ(sum, b.blankCheckSum);
    ASSERT_EQ(isp.EnableProgramPolled(4, n), kOk);
    for (uint16_t k = 0; k < n; ++k) {
      ASSERT_TRUE(isp.WriteReport8(std::span<const uint8_t, 8>(&image[8u + 8u * k], 8)));
      std::array<uint8_t, 8> ack{};
      ASSERT_TRUE(isp.ReadReport8(ack));
      ASSERT_EQ(ack[4], 0xFA);
    }
    ASSERT_EQ(isp.GetCheckSumPolled(0, sum), kOk);
    EXPECT_EQ(sum, ByteSum(image, b.userCodeBytes));
    EXPECT_EQ(isp.ReturnUserModePolled(), kOk);
  } else {
    ASSERT_EQ(isp.GetFirmwareVersion(version), kOk);
    EXPECT_EQ(version, m->versionAnswer());
    ASSERT_EQ(isp.CompareISPPassword(password), kOk);
    ASSERT_EQ(isp.EnableErase(static_cast<uint16_t>(b.eraseStartAddr), uint8_t(b.erasePageCount)), kOk);
    ASSERT_EQ(isp.CheckEraseResult(), kOk);
    ASSERT_EQ(isp.GetCheckSum(0, sum), kOk);
    EXPECT_EQ(sum, b.blankCheckSum);
    // The start 8 is a word address, which is byte 16, so report k comes from image[16 + 8k]. The
    // 4 in the polled branch gives byte 8 in the same way.
    ASSERT_EQ(isp.EnableProgram(8, n), kOk);
    for (uint16_t k = 0; k < n; ++k)
      ASSERT_TRUE(isp.WriteReport8(std::span<const uint8_t, 8>(&image[16u + 8u * k], 8)));
    ASSERT_EQ(isp.GetCheckSum(0, sum), kOk);
    EXPECT_EQ(sum, ByteSum(image, b.userCodeBytes));
    isp.ReturnUserMode();
  }

  EXPECT_EQ(m->mode(), DeviceMode::UserFirmware);
  const Bytes mem = m->memory();
  // Only the span the device's checksum covers is compared: imageSize for 32-bit devices and
  // userCodeBytes for the others.
  const size_t covered = m->is32Bit() ? b.imageSize : b.userCodeBytes;
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(covered), mem.begin()));
}

// One instance per listed family code. The name generator gives test names such as family6.
INSTANTIATE_TEST_SUITE_P(Generations, BootloaderOverLink, ::testing::Values(2, 6, 11),
                         [](const auto& info) { return "family" + std::to_string(info.param); });

TEST(BootloaderKind, BuildsTheDeviceFromCommandLineKeys) {
  DeviceKinds kinds = builtinDeviceKinds();
  addBootloaderKind(kinds);
  std::string error;
  // Device keys and bootloader keys share one spec. parseDeviceOption keeps the keys it does not
  // know in extra, and parseBootloaderOptions reads them from there.
  const auto options = parseDeviceOption(
      "0c45:7800:0100:8,kind=bootloader,family=8,variant=1,revision=0b,start=boot,password=12345678,"
      "boot-cmd=0102030405060708,no-ack=04:2,late-ack=3,bad-verify,bad-page-blank",
      &error);
  ASSERT_TRUE(options) << error;
  const auto config = parseBootloaderOptions(options->extra, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->familyCode, 8);
  EXPECT_EQ(config->variant, 1);
  EXPECT_EQ(config->revision, 0x0B);
  EXPECT_EQ(config->startMode, DeviceMode::BootLoader);
  EXPECT_EQ(config->password, (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(config->bootModeCommand, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(config->faults.missingAck.command, 0x04);
  EXPECT_EQ(config->faults.missingAck.times, 2);
  EXPECT_EQ(config->faults.lateAckDataReport, 3);
  // late-ack=3 has no read count, yet lateAckReads comes out as 2, the value the parser fills in.
  EXPECT_EQ(config->faults.lateAckReads, 2);
  EXPECT_TRUE(config->faults.wrongVerifyCheckSum);
  EXPECT_TRUE(config->faults.wrongPageBlankSum);
  EXPECT_FALSE(config->faults.wrongPageVerifySum);
  // create must accept the same spec that the two parsers accepted.
  EXPECT_TRUE(kinds.create(*options, &error)) << error;

  struct Bad {
    const char* devSpec;
    const char* why;
  };
  // Each spec is a valid device option, but create must refuse it with an error that names the
  // cause. Missing family, out-of-range family, family 9 with the same trailing 8 field, a
  // seven-digit password, a two-byte boot command and an unknown key are each refused.
  for (const Bad& bad : {Bad{"0c45:7300:0100:8,kind=bootloader", "family=N"},
                         Bad{"0c45:7300:0100:8,kind=bootloader,family=15", "\"family\""},
                         Bad{"0c45:7900:0100:8,kind=bootloader,family=9", "64-byte"},
                         Bad{"0c45:7300:0100:8,kind=bootloader,family=0,password=4091726", "\"password\""},
                         Bad{"0c45:7300:0100:8,kind=bootloader,family=0,boot-cmd=3D91", "\"boot-cmd\""},
                         Bad{"0c45:7300:0100:8,kind=bootloader,family=0,colour=red", "\"colour\""}}) {
    SCOPED_TRACE(bad.devSpec);
    const auto o = parseDeviceOption(bad.devSpec, &error);
    ASSERT_TRUE(o);
    // Cleared so that the find below sees only the message from this create call.
    error.clear();
    EXPECT_FALSE(kinds.create(*o, &error));
    EXPECT_NE(error.find(bad.why), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zisp::sim
