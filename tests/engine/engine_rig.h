#pragma once
// Simulated devices behind an in-process device link of the test's own, a run
// context on that link with an image prepared for them, and a job that points
// at both: the bench the engine tests run on. Each rig starts from nothing;
// no state of an earlier test reaches it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/programming_job.h"
#include "engine/programming_worker.h"
#include "engine/run_context.h"
#include "hid/hid_link.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "recording_front_end.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"
#include "support/fake_devices.h"
#include "support/firmware_files.h"

namespace zisp::test {

inline const uint8_t kPassword[4] = {0x40, 0x91, 0x72, 0x63};

class EngineRig {
 public:
  // The platform is also installed for the default link, which the window's
  // device look-up (RunControl) uses.
  EngineRig()
      : platform_(std::make_shared<hid::FakeHidPlatform>()),
        scoped_(platform_),
        link_(platform_),
        context_(std::make_unique<RunContext>(link_)),
        ctx(*context_),
        image(ctx.image) {}

  // location: where the run lock sees the device (none by default).
  std::shared_ptr<sim::BootloaderModel> addDevice(sim::BootloaderConfig config,
                                                  sim::TransportFaults faults = {},
                                                  std::string location = {}) {
    auto model = std::make_shared<sim::BootloaderModel>(config);
    hid::FakeDeviceSpec devSpec = FakeDeviceOf(model, "sim-" + std::to_string(devices_.size()));
    devSpec.faults = faults;
    devSpec.location = std::move(location);
    platform_->addDevice(devSpec);
    devices_.push_back(model);
    return model;
  }

  // A pattern image for the device's family in the run's image: random-looking
  // user code, the device's resident words and version, and (8-bit) the
  // device's code option.
  void prepareImage(const sim::BootloaderModel& model) { PrepareImage(model, image); }

  // The same image as a load leaves it in a front end's image, of which the
  // window's run takes its copy when it starts (RunControl).
  static void loadImage(const sim::BootloaderModel& model, FirmwareImage& into) {
    PrepareImage(model, into.code);
    into.m_bImagePresent = true;
  }

  static void PrepareImage(const sim::BootloaderModel& model, CodeImage& into) {
    if (IsFamily32(model.familyCode())) {
      const std::vector<uint8_t> code = PatternImage32(into.CodeBuffer32.size());
      std::copy(code.begin(), code.end(), into.CodeBuffer32.begin());
      return;
    }
    into.CodeBuffer8.fill(0);
    const std::vector<uint8_t> code = PatternImage8(model);
    std::copy(code.begin(), code.end(), into.CodeBuffer8.begin());
  }

  // Opens the rig's link on the devices of that VID/PID.
  void open(int family, uint16_t vid, uint16_t pid) {
    link_.setReportLength(ReportLengthForFamily(family));
    ASSERT_GE(link_.open(vid, pid), 0);
  }

  ProgrammingJob job(int family, int mask, uint16_t vid, uint16_t pid) {
    ProgrammingJob j;
    j.deviceMask = mask;
    SetJobFamily(j, family);
    j.frontEnd = &frontEnd;
    j.targetVid = vid;
    j.targetPid = pid;
    j.passwordBytes = kPassword;
    j.savedUiFlags = &savedUiFlags;
    return j;
  }

  // Runs the job in the rig's context on the calling thread.
  RunOutcome run(const ProgrammingJob& j) {
    ctx.job = j;
    return RunProgrammingJob(ctx);
  }

  hid::HidLink& link() { return link_; }
  std::shared_ptr<hid::FakeHidPlatform> platform() const { return platform_; }

  RecordingFrontEnd frontEnd;
  uint8_t savedUiFlags = 0xF2;
  std::vector<std::shared_ptr<sim::BootloaderModel>> devices_;

 private:
  std::shared_ptr<hid::FakeHidPlatform> platform_;
  hid::ScopedPlatform scoped_;
  hid::HidLink link_;
  std::unique_ptr<RunContext> context_;

 public:
  RunContext& ctx;   // the run's context: flow values, profile, answer buffers
  CodeImage& image;  // the run's image
};

}  // namespace zisp::test
