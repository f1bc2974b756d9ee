// A run recorded on the hidraw backend (as a user with hardware records one)
// and served back by zantrel-isp-sim --replay: the same command over the
// virtual bus meets the same device and ends with the same output.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulated_kernel.h"
#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"
#include "support/child_process.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace zisp::test {
namespace {

// Runs the same program arguments twice: first with --record-link over the emulated /dev/hidraw
// node, then without it against a simulator replaying that file. Any change in the CLI's request
// sequence then shows up in the replay report.
TEST(KernelReplay, HidrawRecordingReplaysOnTheSimulator) {
  // The preload must be active before the kernel emulation works; main calls ensurePreloaded with
  // argv before any test runs.
  ASSERT_TRUE(EmulatedKernel::preloaded()) << "not running under the umockdev preload library";
  EmulatedKernel kernel;
  sim::BootloaderConfig config;
  config.familyCode = 11;
  auto model = std::make_shared<sim::BootloaderModel>(config);
  kernel.plug(UsbDeviceOf(model));
  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*model, dir.str());
  const std::string recording = dir.str() + "/link.jsonl";
  const std::vector<std::string> program = {"program", "--chip", ChipNameForFamily(11), "--file", fw.path};

  // --record-link goes ahead of the subcommand, so `program` stays unchanged for the replay run,
  // where only the environment differs.
  std::vector<std::string> recorded = {"--record-link", recording};
  recorded.insert(recorded.end(), program.begin(), program.end());
  const ChildResult onHidraw = RunChild(ZISP_CLI_EXE, recorded);
  ASSERT_EQ(onHidraw.status, 0) << onHidraw.out << onHidraw.err;
  ASSERT_NE(onHidraw.out.find("(" + EmulatedKernel::usbPhys("1.2") + "): programmed and verified"),
            std::string::npos)
      << onHidraw.out;
  // The recording must name a /dev/hidraw path, which shows the first run went through the hidraw
  // backend and not the virtual bus.
  EXPECT_NE(TempFolder::read(recording).find("\"path\":\"/dev/hidraw"), std::string::npos);

  const std::string said = dir.str() + "/replay.err";
  SimProcess replay({}, {"--replay", recording}, "", said);
  ASSERT_TRUE(replay.running());
  ChildOptions overBus;
  // ZISP_VIRTUAL_HID sends the CLI to the replay simulator's socket instead of hidraw.
  overBus.extraEnv = {"ZISP_VIRTUAL_HID=" + replay.socketPath()};
  const ChildResult replayed = RunChild(ZISP_CLI_EXE, program, overBus);
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  // Standard output must match the hidraw run exactly, device line included.
  EXPECT_EQ(replayed.out, onHidraw.out);
  // The simulator is stopped before its error file is read, so the report is read only after the
  // process has ended.
  replay.stop();
  const std::string report = TempFolder::read(said);
  EXPECT_NE(report.find("recorded requests of " + recording + " answered"), std::string::npos) << report;
  EXPECT_EQ(report.find("differs"), std::string::npos) << report;
}

}  // namespace
}  // namespace zisp::test

int main(int argc, char** argv) {
  zisp::test::EmulatedKernel::ensurePreloaded(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
