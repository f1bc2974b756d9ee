// The command set against the simulated boot loader, carried over the virtual
// HID bus: one command of each generation, answered by the model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "isp/isp_command.h"
#include "sim/bootloader_model.h"
#include "sim/faulty_transport.h"
#include "sim/vbus_server.h"
#include "support/temp_folder.h"

namespace zisp {
namespace {

class IspOverBus : public ::testing::Test {
 protected:
  // Attach builds the bus under this folder, so an empty path stops the test before any server
  // starts.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Closes the device link first, then removes the platform scope and then the server, the reverse
  // of the order Attach sets them up.
  void TearDown() override {
    ZTR_Close_HID();
    scope_.reset();
    server_.reset();
  }

  // Serves one boot loader of the family and selects it on the device link.
  std::shared_ptr<sim::BootloaderModel> Attach(sim::BootloaderConfig config) {
    // Overrides whatever start mode the caller set, so every model starts as the boot loader.
    config.startMode = sim::DeviceMode::BootLoader;
    auto model = std::make_shared<sim::BootloaderModel>(config);
    server_ = std::make_unique<sim::VirtualHidBusServer>(dir_ + "/bus");
    sim::BusDevice device;
    device.path = "isp0";
    device.vid = model->vid();
    device.pid = model->pid();
    device.version = 0x0100;
    // The descriptor and the report length set below both follow the model's payload length, so
    // 8-byte and 64-byte families open alike.
    device.descriptor = hid::vendorFeatureDescriptor(model->payloadLength());
    // The model is reached through a FaultyTransport wrapper rather than directly.
    device.link = std::make_shared<sim::FaultyTransport>(model);
    server_->addDevice(std::move(device));
    std::string error;
    EXPECT_TRUE(server_->start(&error)) << error;
    // Routes the HID calls to the bus directory the server was started on.
    scope_ = std::make_unique<hid::ScopedPlatform>(hid::makeVirtualBusPlatform(dir_ + "/bus"));
    ZTR_Set_Report_Length(model->payloadLength());
    // Opens by the model's own ids, then selects the first device found.
    EXPECT_EQ(ZTR_Open_HID(model->vid(), model->pid()), 0);
    ZTR_Select_Device(0);
    return model;
  }

  test::TempFolder folder_;
  // Initialized from folder_, which is declared before it and so already exists.
  const std::string dir_ = folder_.str();
  std::unique_ptr<sim::VirtualHidBusServer> server_;
  std::unique_ptr<hid::ScopedPlatform> scope_;
};

TEST_F(IspOverBus, DirectGenerationReadsTheVersion) {
  sim::BootloaderConfig config;
  config.familyCode = 0;
  config.variant = 1;
  auto model = Attach(config);
  ISP_Command isp;
  ISP_Command::Bytes4 version{};
  ASSERT_EQ(isp.GetFirmwareVersion(version), RETURN_OK);
  EXPECT_EQ(version, model->versionAnswer());
  EXPECT_EQ(version[3], 1);
  ASSERT_FALSE(model->commandLog().empty());
  EXPECT_EQ(model->commandLog().back(), 0x01);
}

TEST_F(IspOverBus, PolledGenerationPollsThroughBusyAnswers) {
  sim::BootloaderConfig config;
  config.familyCode = 6;
  // Three busy answers before each reply, which pollCount must report as 3.
  config.busyPolls = 3;
  auto model = Attach(config);
  ISP_Command isp;
  ISP_Command::Bytes4 version{};
  ASSERT_EQ(isp.GetFirmwareVersionPolled(version), RETURN_OK);
  EXPECT_EQ(version, model->versionAnswer());
  EXPECT_EQ(isp.pollCount(), 3);
  EXPECT_EQ(isp.CompareISPPasswordPolled({0x40, 0x91, 0x72, 0x63}), RETURN_OK);
  EXPECT_TRUE(model->passwordAccepted());
  // An all-zero password draws an answer without the acknowledge.
  EXPECT_EQ(isp.CompareISPPasswordPolled({0x00, 0x00, 0x00, 0x00}), RETURN_ACK_FAILED);
}

TEST_F(IspOverBus, SixtyFourByteGenerationReadsVersionAndOptionWord) {
  sim::BootloaderConfig config;
  config.familyCode = 9;
  config.optionWord = {0x01, 0x02, 0xA5, 0xA5};
  auto model = Attach(config);
  ISP_Command isp;
  ISP_Command::Bytes4 version{}, option{};
  ASSERT_EQ(isp.GetFirmwareVersion64(version, option), RETURN_OK);
  // The version bytes are fixed by the model for this family, while the option word comes from the
  // config.
  EXPECT_EQ(version, (ISP_Command::Bytes4{0x20, 0x01, 0x00, 0x03}));
  EXPECT_EQ(option, model->optionWord());
}

}  // namespace
}  // namespace zisp
