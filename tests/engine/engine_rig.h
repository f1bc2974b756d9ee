#pragma once
// Simulated devices behind the in-process device link, an image prepared for
// them, and a job that points at both: the bench the engine tests run on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/programming_job.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "isp/isp_command.h"
#include "recording_front_end.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"

namespace zisp::test {

inline const uint8_t kPassword[4] = {0x40, 0x91, 0x72, 0x63};

class EngineRig {
 public:
  EngineRig() : platform_(std::make_shared<hid::FakeHidPlatform>()), scoped_(platform_) {
    ResetFamilyProfiles();
    CodeBuffer8.fill(0);
    CodeBuffer32.fill(0);
  }
  ~EngineRig() { ZTR_Close_HID(); }

  // location: where the run lock sees the device (none by default).
  std::shared_ptr<sim::BootloaderModel> addDevice(sim::BootloaderConfig config,
                                                  sim::TransportFaults faults = {},
                                                  std::string location = {}) {
    auto model = std::make_shared<sim::BootloaderModel>(config);
    hid::FakeDeviceSpec devSpec;
    devSpec.path = "sim-" + std::to_string(devices_.size());
    devSpec.vid = model->vid();
    devSpec.pid = model->pid();
    devSpec.descriptor = hid::vendorFeatureDescriptor(model->payloadLength());
    devSpec.device = model;
    devSpec.faults = faults;
    devSpec.location = std::move(location);
    platform_->addDevice(devSpec);
    devices_.push_back(model);
    return model;
  }

  // A pattern image for the device's family: random-looking user code, the
  // device's resident words and version, and (8-bit) the device's code option.
  void prepareImage(const sim::BootloaderModel& model) {
    const int family = model.familyCode();
    FamilyProfile* row = FindFamilyProfile(family);
    if (IsFamily32(family)) {
      for (size_t i = 0; i < CodeBuffer32.size(); ++i) CodeBuffer32[i] = static_cast<uint8_t>(i * 7 + i / 251);
      row->image = CodeBuffer32;
      return;
    }
    CodeBuffer8.fill(0);
    for (size_t i = 0; i < model.memorySize(); ++i) CodeBuffer8[i] = static_cast<uint8_t>(i * 11 + i / 253);
    model.prepareImage(CodeBuffer8);
    const auto option = model.codeOption();
    const size_t at = 2 * size_t{model.parameters().codeOptionAddr};
    std::copy(option.begin(), option.end(), CodeBuffer8.begin() + static_cast<std::ptrdiff_t>(at));
    row->image = CodeBuffer8;
  }

  // Opens the device link on the devices of that VID/PID.
  void open(int family, uint16_t vid, uint16_t pid) {
    ZTR_Set_Report_Length(ReportLengthForFamily(family));
    ASSERT_GE(ZTR_Open_HID(vid, pid), 0);
  }

  ProgrammingJob job(int family, int mask, uint16_t vid, uint16_t pid) {
    ProgrammingJob j;
    j.deviceMask = mask;
    SetJobFamily(j, family);
    j.isp = &isp;
    j.frontEnd = &frontEnd;
    j.targetVid = vid;
    j.targetPid = pid;
    j.passwordBytes = kPassword;
    j.savedUiFlags = &savedUiFlags;
    return j;
  }

  ISP_Command isp;
  RecordingFrontEnd frontEnd;
  uint8_t savedUiFlags = 0xF2;
  std::vector<std::shared_ptr<sim::BootloaderModel>> devices_;

 private:
  std::shared_ptr<hid::FakeHidPlatform> platform_;
  hid::ScopedPlatform scoped_;
};

}  // namespace zisp::test
