// A run on a lane programs the unit it found on that port and no other: a
// unit that re-enumerates at its boot-mode entry (new node, boot-loader ids,
// same port) is followed, a different unit that shows up on the port instead
// is refused before it receives a single report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/programming_worker.h"
#include "engine/run_context.h"
#include "engine_rig.h"
#include "hid/hid_link.h"
#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"
#include "sim/fake_hid_platform.h"

namespace zisp {
namespace {

constexpr int kFamily = 7;
constexpr uint16_t kTargetVid = 0x0C45, kTargetPid = 0x7903;
constexpr const char* kPath = "bench#0#port-1";

// A bench whose ports change once the unit took its boot-mode command, as the
// USB re-enumeration of the unit (or a person's swap) would change them. The
// change is made at the next listing, outside every lock of the platform and
// of the unit's link.
class ChangingBench : public hid::FakeHidPlatform {
 public:
  std::function<void()> change;
  std::atomic<bool> bootEntered{false};

  std::vector<hid::HidInterfaceEntry> listInterfaces(hid::HidInterfaceClass cls) override {
    if (bootEntered.exchange(false) && change) std::exchange(change, nullptr)();
    return FakeHidPlatform::listInterfaces(cls);
  }
};

// Passes every report on to the unit and tells the bench when the boot-mode
// command went by.
class OnBootEntry : public sim::VirtualHidDevice {
 public:
  OnBootEntry(std::shared_ptr<sim::BootloaderModel> unit, ChangingBench& bench)
      : unit_(std::move(unit)), bench_(bench) {}
  bool setFeature(std::span<const uint8_t> report) override {
    const bool ok = unit_->setFeature(report);
    const BootModeCommand boot = DefaultBootModeCommand(kFamily);
    if (report.size() > boot.size() && std::equal(boot.begin(), boot.end(), report.begin() + 1)) {
      bench_.bootEntered = true;
    }
    return ok;
  }
  int getFeature(uint8_t reportId, std::span<uint8_t> out) override {
    return unit_->getFeature(reportId, out);
  }

 private:
  std::shared_ptr<sim::BootloaderModel> unit_;
  ChangingBench& bench_;
};

hid::FakeDeviceSpec Plugged(std::string path, uint16_t vid, uint16_t pid,
                            std::shared_ptr<sim::VirtualHidDevice> device, std::string usbSerial) {
  hid::FakeDeviceSpec plugged;
  plugged.path = std::move(path);
  plugged.vid = vid;
  plugged.pid = pid;
  plugged.descriptor = hid::vendorFeatureDescriptor(8);
  plugged.device = std::move(device);
  plugged.usbSerial = std::move(usbSerial);
  return plugged;
}

struct LaneCase {
  const char* name;
  // What sits on port-1 after the boot-mode entry, in place of the unit's
  // user-firmware interface: a path, ids, a USB serial, and whether it is the
  // unit itself (else a newcomer).
  std::string path;
  uint16_t vid, pid;
  std::string usbSerial;
  bool sameUnit;
  // Empty: the unit is programmed; else the reason's text.
  std::string failure;
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

std::string BootIds() {
  const FamilyProfile& row = FamilyProfileTable[kFamily];
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", row.bootVid, row.bootPid);
  return text;
}

std::vector<LaneCase> LaneCases() {
  const FamilyProfile& row = FamilyProfileTable[kFamily];
  return {
      {"ReEnumeratedWithBootLoaderIds", "bench#7#port-1", row.bootVid, row.bootPid, "A1", true, ""},
      {"OtherIdsOnThePort", kPath, 0x1234, 0x5678, "A1", false,
       "Boot-Mode Entry: a different unit appeared on lane port-1: ids 1234:5678 are neither the target's "
       "0C45:7903 nor the boot loader's " +
           BootIds()},
      {"OtherUsbSerialOnThePort", "bench#7#port-1", row.bootVid, row.bootPid, "B2", false,
       "Boot-Mode Entry: a different unit appeared on lane port-1: USB serial \"B2\" where the unit had "
       "\"A1\""},
  };
}

class LaneIdentity : public ::testing::TestWithParam<LaneCase> {};

TEST_P(LaneIdentity, TheRunGoesOnOnlyWithItsOwnUnit) {
  const LaneCase& c = GetParam();
  test::EngineRig rig;
  auto platform = std::make_shared<ChangingBench>();
  sim::BootloaderConfig config;
  config.familyCode = kFamily;
  auto unit = std::make_shared<sim::BootloaderModel>(config);
  auto newcomer = std::make_shared<sim::BootloaderModel>(config);
  auto onEntry = std::make_shared<OnBootEntry>(unit, *platform);
  platform->change = [&] {
    platform->removeDevice(kPath);
    platform->addDevice(Plugged(c.path, c.vid, c.pid, c.sameUnit ? unit : newcomer, c.usbSerial));
  };
  platform->addDevice(Plugged(kPath, kTargetVid, kTargetPid, onEntry, "A1"));
  // A unit on the next port, with the same ids, is never touched.
  auto neighbour = std::make_shared<sim::BootloaderModel>(config);
  platform->addDevice(Plugged("bench#1#port-2", kTargetVid, kTargetPid, neighbour, "A1"));

  hid::HidLink link(platform);
  auto run = std::make_unique<RunContext>(link);
  test::EngineRig::PrepareImage(*unit, run->image);
  ProgrammingJob job = rig.job(kFamily, 0, kTargetVid, kTargetPid);
  const RunOutcome outcome = ProgramOneDevice(*run, kPath, job, &rig.frontEnd);

  EXPECT_EQ(outcome.succeeded, c.failure.empty());
  EXPECT_EQ(FailureReasonText(outcome.failures[0]), c.failure.empty() ? "None" : c.failure);
  EXPECT_EQ(neighbour->setCount() + neighbour->getCount(), 0);
  if (c.failure.empty()) {
    EXPECT_EQ(unit->mode(), sim::DeviceMode::UserFirmware);
    EXPECT_GT(unit->dataReportCount(), 0);
    EXPECT_EQ(run->lane->path, c.path) << "the run goes on at the unit's new node";
  } else {
    EXPECT_EQ(newcomer->setCount() + newcomer->getCount(), 0)
        << "nothing may reach a unit that is not the run's";
    EXPECT_EQ(unit->dataReportCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LaneIdentity, ::testing::ValuesIn(LaneCases()),
                         [](const ::testing::TestParamInfo<LaneCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(LaneIdentity, AUnitThatDoesNotComeBackFailsAfterTheWait) {
  test::EngineRig rig;
  auto platform = rig.platform();
  sim::BootloaderConfig config;
  config.familyCode = kFamily;
  auto unit = std::make_shared<sim::BootloaderModel>(config);
  platform->addDevice(Plugged(kPath, kTargetVid, kTargetPid, unit, ""));
  hid::HidLink link(platform);
  RunContext run(link);
  run.job = rig.job(kFamily, 1, kTargetVid, kTargetPid);
  run.lane = LaneUnit{"port-1", kPath, ""};
  platform->removeDevice(kPath);
  FailureReason why;
  EXPECT_FALSE(ConfirmLaneUnit(run, FailureNote(&why), 50));
  EXPECT_EQ(FailureReasonText(why),
            "Boot-Mode Entry: the unit on lane port-1 did not come back after the boot-mode entry");
}

}  // namespace
}  // namespace zisp
