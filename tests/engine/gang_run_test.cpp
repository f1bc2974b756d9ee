// Gang runs through RunControl: every selected device at once, each on a link
// of its own. Good devices end up byte-exact with the image while a bad one
// fails with its reason; each device's reports are those of a run of that
// device alone; with the rolling code each device takes its own value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/run_control.h"
#include "engine_rig.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "support/firmware_files.h"

namespace zisp {
namespace {

// Passes every report on to the device and keeps what went out and came back.
class ReportLog : public sim::VirtualHidDevice {
 public:
  explicit ReportLog(std::shared_ptr<sim::BootloaderModel> device) : device_(std::move(device)) {}
  bool setFeature(std::span<const uint8_t> report) override {
    note('S', report);
    return device_->setFeature(report);
  }
  int getFeature(uint8_t reportId, std::span<uint8_t> out) override {
    const int n = device_->getFeature(reportId, out);
    note('G', out.first(static_cast<size_t>(std::max(n, 0))));
    return n;
  }
  std::vector<std::string> reports() const {
    std::lock_guard<std::mutex> lock(lock_);
    return reports_;
  }

 private:
  void note(char kind, std::span<const uint8_t> bytes) {
    std::string line(1, kind);
    for (uint8_t b : bytes) line += "0123456789ABCDEF"[b >> 4], line += "0123456789ABCDEF"[b & 15];
    std::lock_guard<std::mutex> lock(lock_);
    reports_.push_back(std::move(line));
  }
  std::shared_ptr<sim::BootloaderModel> device_;
  mutable std::mutex lock_;
  std::vector<std::string> reports_;
};

class Window : public WindowHost {
 public:
  void showMessage(const std::string& text, const std::string&) override { messages.push_back(text); }
  std::optional<uint32_t> chooseDevices(const std::vector<std::string>& serials) override {
    return (1u << serials.size()) - 1;  // every row ticked, as the list opens
  }
  void setControlState(uint8_t) override {}
  void appendLogLine(const std::string& text) override { log.push_back(text); }
  std::vector<std::string> messages, log;
};

// The front end of a gang: which devices started, and how each ended.
class GangFrontEnd : public test::RecordingFrontEnd {
 public:
  void deviceStarting(int index) override { started.insert(index); }
  void deviceFinished(int index, bool programmed, const FailureReason&) override {
    (programmed ? passed : failed).insert(index);
  }
  std::set<int> started, passed, failed;
};

struct Bench {
  std::shared_ptr<hid::FakeHidPlatform> platform = std::make_shared<hid::FakeHidPlatform>();
  hid::ScopedPlatform installed{platform};
  std::vector<std::shared_ptr<sim::BootloaderModel>> models;
  std::vector<std::shared_ptr<ReportLog>> logs;

  void add(const sim::BootloaderConfig& config) {
    auto model = std::make_shared<sim::BootloaderModel>(config);
    auto log = std::make_shared<ReportLog>(model);
    hid::FakeDeviceSpec plugged;
    plugged.path = "bench#" + std::to_string(models.size()) + "#port-" + std::to_string(models.size());
    plugged.vid = model->vid();
    plugged.pid = model->pid();
    plugged.descriptor = hid::vendorFeatureDescriptor(model->payloadLength());
    plugged.device = log;
    platform->addDevice(plugged);
    models.push_back(model);
    logs.push_back(log);
  }
};

struct GangCase {
  int family;
  // The one bad device among the four: its fault and the step it fails at.
  std::function<void(sim::BootloaderConfig&)> spoil;
  FailureStep failsAt;
  int badIndex;
};

void PrintTo(const GangCase& c, std::ostream* os) { *os << "family " << c.family; }

// Start of a gang run of the family's boot loaders, the image kept as loaded
// (no KX6 file to read again).
RunRequest GangRequest(int family) {
  RunRequest request;
  request.packageMode = true;
  request.password = ZISP_DEFAULT_PASSWORD;
  request.lookup.chipName = test::ChipNameForFamily(family);
  request.lookup.vid = "0C45";
  request.lookup.pid = "7903";
  request.parallel = true;
  return request;
}

class Gang : public ::testing::TestWithParam<GangCase> {};

TEST_P(Gang, GoodDevicesAreProgrammedTheBadOneFailsWithItsReason) {
  const GangCase& c = GetParam();
  Bench bench;
  for (int i = 0; i < 4; ++i) {
    sim::BootloaderConfig config;
    config.familyCode = c.family;
    if (i == c.badIndex) c.spoil(config);
    bench.add(config);
  }
  // The image as a load leaves it; the run takes its copy at Start.
  auto image = std::make_unique<FirmwareImage>();
  test::EngineRig::loadImage(*bench.models[0], *image);
  Window window;
  GangFrontEnd frontEnd;
  RunControl control(*image, window, frontEnd);
  ASSERT_EQ(control.StartProgramming(GangRequest(c.family)), StartResult::Started) << window.messages.size();
  ASSERT_TRUE(frontEnd.waitFinished(120));
  const RunOutcome outcome = *frontEnd.outcome;
  control.OnProgrammingDone(outcome);

  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.attemptedMask, 0xFu);
  EXPECT_EQ(outcome.failedMask, 1u << c.badIndex);
  EXPECT_EQ(outcome.failures[static_cast<size_t>(c.badIndex)].step, c.failsAt)
      << FailureReasonText(outcome.failures[static_cast<size_t>(c.badIndex)]);
  EXPECT_EQ(frontEnd.started, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(frontEnd.failed, std::set<int>{c.badIndex});
  EXPECT_EQ(window.log, (std::vector<std::string>{"Start program", "Program fail"}));

  const std::span<const uint8_t> code = image->code.bufferFor(c.family);
  for (int i = 0; i < 4; ++i) {
    if (i == c.badIndex) continue;
    const sim::BootloaderModel& m = *bench.models[static_cast<size_t>(i)];
    const std::vector<uint8_t> memory = m.memory();
    const size_t from = m.is32Bit() ? 0 : m.programStartByte();
    const size_t to = m.is32Bit() ? m.parameters().imageSize : m.parameters().userCodeBytes;
    EXPECT_TRUE(std::equal(memory.begin() + static_cast<std::ptrdiff_t>(from),
                           memory.begin() + static_cast<std::ptrdiff_t>(to),
                           code.begin() + static_cast<std::ptrdiff_t>(from)))
        << "device " << i << " does not hold the image";
    EXPECT_EQ(m.mode(), sim::DeviceMode::UserFirmware);
  }

  // Conformance: a good device's reports in the gang are those of a run of a
  // device like it alone (the sequential worker, one device, a fresh link).
  test::EngineRig single;
  sim::BootloaderConfig config;
  config.familyCode = c.family;
  auto alone = std::make_shared<sim::BootloaderModel>(config);
  auto aloneLog = std::make_shared<ReportLog>(alone);
  hid::FakeDeviceSpec plugged;
  plugged.path = "alone";
  plugged.vid = alone->vid();
  plugged.pid = alone->pid();
  plugged.descriptor = hid::vendorFeatureDescriptor(alone->payloadLength());
  plugged.device = aloneLog;
  single.platform()->addDevice(plugged);
  single.image = image->code;
  single.open(c.family, alone->vid(), alone->pid());
  ASSERT_TRUE(single.run(single.job(c.family, 1, alone->vid(), alone->pid())).succeeded);
  const int good = c.badIndex == 0 ? 1 : 0;
  EXPECT_FALSE(aloneLog->reports().empty());
  EXPECT_EQ(bench.logs[static_cast<size_t>(good)]->reports(), aloneLog->reports());
}

// A front end whose link runs on a platform other than the installed one (as
// a second front end's does): its gang programs the devices it listed, on its
// own platform, and leaves the installed one alone.
TEST(GangOnOwnLink, ProgramsTheDevicesOnTheLinksPlatform) {
  Bench bench;
  sim::BootloaderConfig config;
  config.familyCode = 9;
  for (int i = 0; i < 2; ++i) bench.add(config);
  auto installed = std::make_shared<hid::FakeHidPlatform>();
  hid::ScopedPlatform elsewhere(installed);
  hid::HidLink link(bench.platform);
  auto image = std::make_unique<FirmwareImage>();
  test::EngineRig::loadImage(*bench.models[0], *image);
  Window window;
  GangFrontEnd frontEnd;
  RunControl control(*image, window, frontEnd, link);
  ASSERT_EQ(control.StartProgramming(GangRequest(9)), StartResult::Started) << window.messages.size();
  ASSERT_TRUE(frontEnd.waitFinished(120));
  const RunOutcome outcome = *frontEnd.outcome;
  control.OnProgrammingDone(outcome);

  EXPECT_TRUE(outcome.succeeded) << FailureReasonText(outcome.failures[0]);
  EXPECT_EQ(outcome.attemptedMask, 3u);
  EXPECT_EQ(frontEnd.passed, (std::set<int>{0, 1}));
  const std::span<const uint8_t> code = image->code.bufferFor(9);
  for (const auto& model : bench.models) {
    const std::vector<uint8_t> memory = model->memory();
    EXPECT_TRUE(std::equal(memory.begin(),
                           memory.begin() + static_cast<std::ptrdiff_t>(model->parameters().imageSize),
                           code.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, Gang,
    ::testing::Values(GangCase{0,
                               [](sim::BootloaderConfig& c) {
                                 c.password = {0x12, 0x34, 0x56, 0x78};
                               },
                               FailureStep::Password, 2},
                      GangCase{9, [](sim::BootloaderConfig& c) { c.faults.wrongVerifyCheckSum = true; },
                               FailureStep::Verify, 1}),
    [](const ::testing::TestParamInfo<GangCase>& info) {
      return "Family" + std::to_string(info.param.family);
    });

}  // namespace
}  // namespace zisp
