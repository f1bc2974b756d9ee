// Start and end of a run through RunControl, with a scripted window.
#include "engine/run_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_rig.h"
#include "image/kx6_file.h"
#include "image/rolling_code.h"
#include "support/temp_folder.h"

namespace zisp {
namespace {

class ScriptedWindow : public WindowHost {
 public:
  void showMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(caption + "|" + text);
  }
  std::optional<uint32_t> chooseDevices(const std::vector<std::string>& serials) override {
    listShown = serials.size();
    return choice;
  }
  void setControlState(uint8_t state) override {
    ++applied;
    flags = state;
  }
  void appendLogLine(const std::string& text) override { log.push_back(text); }

  std::optional<uint32_t> choice;
  size_t listShown = 0;
  int applied = 0;
  uint8_t flags = 0xFA;  // the window's control state, as Start found it
  std::vector<std::string> messages;
  std::vector<std::string> log;
};

sim::BootloaderConfig Device(int family) {
  sim::BootloaderConfig c;
  c.familyCode = family;
  return c;
}

class RunControlTest : public ::testing::Test {
 protected:
  RunControlTest() : control_(image_, window_, rig_.frontEnd) {
    request_.password = ZISP_DEFAULT_PASSWORD;
    request_.lookup.vid = "0C45";
    request_.lookup.pid = "7903";
    request_.uiFlags = 0xFA;
    image_.m_strSelChip = "KX48P77x";  // family 11, 32-bit: no file to reload
    // The look-up's fall-back goes by the window's chip, which tool mode sets
    // at the first Start; here it stands as after an earlier run.
    request_.lookup.chipName = "KX48P77x";
    image_.m_bImagePresent = true;
  }

  // Runs Start and, when the worker started, waits for its end and hands it
  // to OnProgrammingDone as the window thread would.
  StartResult runToEnd() {
    const StartResult started = control_.StartProgramming(request_);
    if (started == StartResult::Started) {
      EXPECT_TRUE(rig_.frontEnd.waitFinished(120));
      control_.OnProgrammingDone(*rig_.frontEnd.outcome);
    }
    return started;
  }

  test::EngineRig rig_;
  RunRequest request_;
  FirmwareImage image_;
  ScriptedWindow window_;
  RunControl control_;
};

TEST_F(RunControlTest, SecondStartDuringARunDoesNothing) {
  auto model = rig_.addDevice(Device(11));
  rig_.loadImage(*model, image_);
  ASSERT_EQ(control_.StartProgramming(request_), StartResult::Started);
  ASSERT_TRUE(rig_.frontEnd.waitFinished(120));
  // Until the window has handled the end of the run, the run is in progress.
  EXPECT_TRUE(control_.running());
  window_.log.clear();
  const int sets = model->setCount();
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::AlreadyRunning);
  EXPECT_TRUE(window_.messages.empty());
  EXPECT_TRUE(window_.log.empty());
  EXPECT_EQ(model->setCount(), sets);
  control_.OnProgrammingDone(*rig_.frontEnd.outcome);
  EXPECT_FALSE(control_.running());
}

TEST_F(RunControlTest, BadPasswordIsRefusedWithBothMessages) {
  request_.password = "4091726x";
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::BadPassword);
  EXPECT_EQ(window_.messages,
            (std::vector<std::string>{"|Only 0 ~ 9 can be filled!!", "Error|Wrong Password Format!!"}));
  EXPECT_FALSE(control_.running());
}

TEST_F(RunControlTest, NoDeviceIsReported) {
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::NoDevice);
  EXPECT_EQ(window_.messages, std::vector<std::string>{"Error|Can't Find USB HID Device!!"});
}

TEST_F(RunControlTest, NoImageNoRun) {
  rig_.addDevice(Device(11));
  image_.m_bImagePresent = false;
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::NoImage);
  EXPECT_EQ(window_.messages, std::vector<std::string>{"Error|No firmware image is loaded!!"});
  EXPECT_FALSE(control_.running());
}

TEST_F(RunControlTest, CancelledDeviceListLeavesTheWindowIdle) {
  rig_.addDevice(Device(11));
  rig_.addDevice(Device(11));
  window_.choice.reset();
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::Cancelled);
  EXPECT_EQ(window_.listShown, 2u);
  EXPECT_EQ(window_.flags, 0xFA);
  EXPECT_EQ(window_.applied, 0);
  EXPECT_FALSE(control_.running());
}

TEST_F(RunControlTest, EmptySelectionEndsInTheFailMessage) {
  rig_.addDevice(Device(11));
  rig_.addDevice(Device(11));
  window_.choice = 0u;
  ASSERT_EQ(runToEnd(), StartResult::Started);
  EXPECT_EQ(window_.log, (std::vector<std::string>{"Start program", "Program fail"}));
  EXPECT_FALSE(control_.running());
  EXPECT_EQ(window_.flags, 0xFA);
}

TEST_F(RunControlTest, OneDeviceRunsWithoutTheListAndSucceeds) {
  auto model = rig_.addDevice(Device(11));
  rig_.loadImage(*model, image_);
  ASSERT_EQ(runToEnd(), StartResult::Started);
  EXPECT_EQ(window_.listShown, 0u);
  EXPECT_EQ(control_.job().deviceMask, 1);
  EXPECT_EQ(control_.job().familyCode, 11);
  EXPECT_EQ(control_.job().targetPid, 0x7900);  // found through the boot-loader fall-back
  EXPECT_EQ(window_.log, (std::vector<std::string>{"Start program", "Program successfully"}));
  EXPECT_EQ(control_.lastStart().chipName, "KX48P77x");
  // The controls come back as they were, with the last stage reached.
  EXPECT_EQ(window_.flags, 0xF9);
  EXPECT_EQ(model->mode(), sim::DeviceMode::UserFirmware);
}

// Every selected device is locked for the whole run, or the run does not
// start: one busy device refuses the run before any report went out, and
// the window names the program that holds it.
TEST_F(RunControlTest, RunHoldsTheLocksOfItsDevicesUntilItsEnd) {
  const test::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string folder = dir.str() + "/locks";
  control_.setDeviceLocks(makeDeviceLocksIn(folder, "zantrel-isp"));
  auto cli = makeDeviceLocksIn(folder, "zantrel-isp-cli");

  auto first = rig_.addDevice(Device(11), {}, "port-1");
  auto second = rig_.addDevice(Device(11), {}, "port-2");
  rig_.loadImage(*first, image_);
  window_.choice = 3u;

  LockAttempt held = cli->tryLock("port-2");
  ASSERT_TRUE(held.lock) << held.error;
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::DeviceBusy);
  const std::string holder = "zantrel-isp-cli (pid " + std::to_string(getpid()) + ")";
  EXPECT_EQ(control_.refusal(), "device busy: sim-1 is held by " + holder);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].rfind("Error|Device busy: sim-1 is held by " + holder + ".", 0), 0u)
      << window_.messages[0];
  EXPECT_TRUE(window_.log.empty());
  EXPECT_FALSE(control_.running());
  EXPECT_EQ(first->setCount() + second->setCount(), 0);
  EXPECT_EQ(control_.heldLocks(), 0u);
  EXPECT_TRUE(cli->tryLock("port-1").lock) << "the free device was let go again";

  held.lock.reset();
  window_.messages.clear();
  ASSERT_EQ(control_.StartProgramming(request_), StartResult::Started);
  EXPECT_EQ(control_.heldLocks(), 2u);
  const LockAttempt during = cli->tryLock("port-1");
  EXPECT_TRUE(during.busy);
  EXPECT_EQ(during.holder.program, "zantrel-isp");
  ASSERT_TRUE(rig_.frontEnd.waitFinished(120));
  control_.OnProgrammingDone(*rig_.frontEnd.outcome);
  EXPECT_EQ(control_.heldLocks(), 0u);
  EXPECT_TRUE(cli->tryLock("port-1").lock);
  EXPECT_TRUE(cli->tryLock("port-2").lock);

  // Device information (package mode) sends a report as well: not to a
  // device another program holds.
  held = cli->tryLock("port-1");
  ASSERT_TRUE(held.lock);
  window_.messages.clear();
  const int sets = first->setCount();
  const DeviceInformationResult info = control_.DeviceInformation(true, request_.lookup);
  EXPECT_FALSE(info.info.answered);
  EXPECT_EQ(info.info.busy, "device busy: sim-0 is held by " + holder);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].rfind("Error|Device busy: sim-0 is held by " + holder + ".", 0), 0u)
      << window_.messages[0];
  EXPECT_EQ(first->setCount(), sets);
  EXPECT_TRUE(info.info.rev.empty());
}

// Two selected devices of which one fails: the run fails, and the rolling
// value that the good device received is advanced exactly once.
TEST_F(RunControlTest, OneFailedDeviceFailsTheRunAndTheRollingCodeAdvancesOnce) {
  const test::TempFolder dir;
  const std::filesystem::path ini = dir / "FIRMWARE.INI";
  std::ofstream(ini) << "[Rolling Code]\nAddress=0x100\nWord_Length=1\nCount=0000ABCD\nStep=00000001\n";
  image_.m_strIniPath = ini.string();
  request_.rollingCode = true;

  auto good = rig_.addDevice(Device(11));
  sim::BootloaderConfig lockedConfig = Device(11);
  lockedConfig.faults.locked32 = true;
  auto locked = rig_.addDevice(lockedConfig);
  rig_.addDevice(Device(11));
  rig_.loadImage(*good, image_);
  window_.choice = 3u;

  ASSERT_EQ(runToEnd(), StartResult::Started);
  EXPECT_EQ(rig_.frontEnd.outcome->failedMask, 2u);
  EXPECT_EQ(window_.log, (std::vector<std::string>{"Start program", "Program fail"}));
  const std::vector<uint8_t> memory = good->memory();
  EXPECT_EQ(memory[0x200], 0xCD);
  EXPECT_EQ(memory[0x201], 0xAB);
  EXPECT_EQ(ReadRollingCode(ini).value, "0000abce");
}

// Package mode with a special entry: the entry's firmware decides the run's
// chip and level, and a refusal is shown before Start gives up.
TEST_F(RunControlTest, SpecialEntryBringsItsChipAndLevelOrItsRefusal) {
  const test::TempFolder dir;
  std::ofstream(dir / "fw.bin", std::ios::binary) << "\x5A\x5B";
  rig_.addDevice(Device(11));  // 0C45:7900
  rig_.addDevice(Device(11));
  request_.packageMode = true;
  request_.lookup.chipName = "KX48P77x";
  request_.lookup.checkBootLoaderId = false;

  SpecialPidEntry refused;
  refused.Set("0x0C45", "0x7900", "KX48P72x", (dir / "fw.bin").string(), "S19", 0);
  request_.lookup.specialPids = {refused};
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::NoDevice);
  EXPECT_EQ(window_.messages,
            (std::vector<std::string>{
                "|The firmware type \"S19\" of special VID 0x0C45, PID 0x7900 is not supported!",
                "Error|Can't Find USB HID Device!!"}));
  EXPECT_EQ(control_.lastStart().chipName, "KX48P72x");  // the entry's chip, loaded or not
  EXPECT_EQ(control_.lastStart().lookup.targetReady, false);
  EXPECT_EQ(window_.applied, 0);

  SpecialPidEntry bin;
  bin.Set("0x0C45", "0x7900", "KX48P72x", (dir / "fw.bin").string(), "BIN", 2);
  request_.lookup.specialPids = {bin};
  window_.messages.clear();
  window_.choice.reset();  // two devices: the list is cancelled
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::Cancelled);
  EXPECT_TRUE(window_.messages.empty());
  const StartReport& start = control_.lastStart();
  EXPECT_EQ(start.chipName, "KX48P72x");
  EXPECT_EQ(start.codeSecurity, 2);  // a BIN entry brings its own level
  EXPECT_EQ(start.lookup.pid, 0x7900);
  ASSERT_TRUE(start.lookup.special);
  EXPECT_TRUE(start.lookup.special->loaded);
  EXPECT_EQ(image_.code.CodeBuffer32[1], 0x5B);
}

// Tool mode, 8-bit chip: Start rereads the KX6 file for every run; a file
// that has gone since Load File stops Start and clears the image bit.
TEST_F(RunControlTest, ToolModeReloadsTheKx6FileForEachRun) {
  auto model = rig_.addDevice(Device(7));  // KX6P7730C
  rig_.loadImage(*model, image_);
  const test::TempFolder dir;
  const std::filesystem::path file = dir / "APP.KX6";
  {
    std::string header(256, '\0');
    header.replace(0, 16, "      KX6P7730C ");
    std::ofstream out(file, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(image_.code.CodeBuffer8.data()),
              static_cast<std::streamsize>(model->memorySize()));
  }
  const std::vector<uint8_t> expected(image_.code.CodeBuffer8.begin(),
                                      image_.code.CodeBuffer8.begin() + 0x1E00);
  image_.code.CodeBuffer8.fill(0);  // only the reload at Start may fill it
  ASSERT_TRUE(LoadKx6File(image_, "KX6P7730C", file).ok);
  request_.lookup.chipName = "KX6P7730C";

  ASSERT_EQ(runToEnd(), StartResult::Started);
  EXPECT_EQ(window_.log.back(), "Program successfully");
  const std::vector<uint8_t> memory = model->memory();
  EXPECT_TRUE(std::equal(expected.begin() + 16, expected.end(), memory.begin() + 16));

  std::filesystem::remove_all(dir.path());
  window_.log.clear();
  EXPECT_EQ(control_.StartProgramming(request_), StartResult::ImageRefused);
  EXPECT_EQ(window_.messages.back(), "Error|Load KX6 File Failed!!");
  EXPECT_EQ(window_.flags & UI_FLAG_IMAGE_PRESENT, 0);
  EXPECT_TRUE(window_.log.empty());
  EXPECT_FALSE(control_.running());
}

// Two front ends in one process, each with its own image, window and link on
// a platform of its own: each looks up, asks and programs the device of its
// link, and neither reaches the other's device nor the process's default
// link. Both runs go on at the same time.
TEST(TwoRunControls, EachLooksUpAndProgramsTheDeviceOfItsOwnLink) {
  test::EngineRig benchA;
  test::EngineRig benchB;
  // Installed last: the default link sees no device at all.
  hid::ScopedPlatform nothingByDefault(std::make_shared<hid::FakeHidPlatform>());

  struct FrontEnd {
    FirmwareImage image;
    ScriptedWindow window;
    std::unique_ptr<RunControl> control;
    std::shared_ptr<sim::BootloaderModel> device;
  };
  auto a = std::make_unique<FrontEnd>();
  auto b = std::make_unique<FrontEnd>();
  sim::BootloaderConfig config = Device(11);
  config.revision = 0x0A;
  a->device = benchA.addDevice(config);
  config.revision = 0x0B;
  b->device = benchB.addDevice(config);
  test::EngineRig::loadImage(*a->device, a->image);
  test::EngineRig::loadImage(*b->device, b->image);
  // The second image differs in its user code, so that bytes of the wrong
  // front end would show.
  for (size_t i = 0x100; i < 0x140; ++i) b->image.code.CodeBuffer32[i] ^= 0xA5;
  a->control = std::make_unique<RunControl>(a->image, a->window, benchA.frontEnd, benchA.link());
  b->control = std::make_unique<RunControl>(b->image, b->window, benchB.frontEnd, benchB.link());

  RunRequest request;
  request.password = ZISP_DEFAULT_PASSWORD;
  request.lookup.vid = "0C45";
  request.lookup.pid = "7900";
  request.lookup.chipName = "KX48P77x";
  for (FrontEnd* f : {a.get(), b.get()}) f->image.m_strSelChip = "KX48P77x";

  EXPECT_EQ(a->control->DeviceInformation(true, request.lookup).info.rev, "0x0A");
  EXPECT_EQ(b->control->DeviceInformation(true, request.lookup).info.rev, "0x0B");

  ASSERT_EQ(a->control->StartProgramming(request), StartResult::Started)
      << ::testing::PrintToString(a->window.messages);
  ASSERT_EQ(b->control->StartProgramming(request), StartResult::Started)
      << ::testing::PrintToString(b->window.messages);
  ASSERT_TRUE(benchA.frontEnd.waitFinished(120));
  ASSERT_TRUE(benchB.frontEnd.waitFinished(120));
  a->control->OnProgrammingDone(*benchA.frontEnd.outcome);
  b->control->OnProgrammingDone(*benchB.frontEnd.outcome);

  for (FrontEnd* f : {a.get(), b.get()}) {
    EXPECT_EQ(f->window.log, (std::vector<std::string>{"Start program", "Program successfully"}));
    EXPECT_EQ(f->device->mode(), sim::DeviceMode::UserFirmware);
    const size_t size = f->device->parameters().imageSize;
    const std::vector<uint8_t> memory = f->device->memory();
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size),
                           f->image.code.CodeBuffer32.begin()));
  }
}

}  // namespace
}  // namespace zisp
