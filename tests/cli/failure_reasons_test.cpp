// zantrel-isp-cli program names why a device failed: every cause of the
// engine's failure table, produced by zantrel-isp-sim's fault options, ends
// in a device line and a JSON "failure" object that say the step and the
// cause. Each case runs its own simulator, and the cases run side by side:
// the protocol's waits, not the processor, set their length.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "sim/bootloader_kind.h"
#include "sim/bootloader_model.h"
#include "sim/vbus_device_spec.h"
#include "support/cli_run.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"

namespace {

namespace fs = std::filesystem;
using zisp::sim::BootloaderConfig;
using zisp::sim::BootloaderModel;

using zisp::test::ChipNameForFamily;
using zisp::test::CliRun;
using zisp::test::Has;
using zisp::test::RunCli;

using ImageTweak = std::function<void(std::vector<uint8_t>& code, const BootloaderModel& model)>;

struct ReasonCase {
  const char* name;
  int family;                // the simulated device's family
  std::string deviceKeys;    // its further sim keys: variant, faults
  std::string cliArgs = {};  // further arguments of the program command
  int jobFamily = -1;        // the chip's family when it is not the device's
  ImageTweak tweak = {};     // 8-bit: changes to the image made for the device
  const char* step = "";     // the step the device line names
  // The reason text after "<step>: "; "%S" stands for the verify sum the
  // image itself gives, which the case computes.
  std::string says = {};
  const char* result = nullptr;  // the JSON result code, when one belongs to the cause
};

// The device as the simulator builds it from the case's keys.
BootloaderConfig ConfigOf(const ReasonCase& c) {
  const std::string deviceText = "0c45:7300:0100:" + std::string(c.family >= 9 ? "64" : "8") +
                                 ",kind=bootloader,family=" + std::to_string(c.family) + c.deviceKeys;
  std::string error;
  const auto options = zisp::sim::parseDeviceOption(deviceText, &error);
  EXPECT_TRUE(options) << error;
  const std::map<std::string, std::string> keys =
      options ? options->extra : std::map<std::string, std::string>{};
  auto config = zisp::sim::parseBootloaderOptions(keys, &error);
  EXPECT_TRUE(config) << c.name << ": " << error;
  return config.value_or(BootloaderConfig{});
}

// The firmware file for the case: a KX6 image that fits the simulated chip
// (its resident words, version and code option), or a 16 KiB BIN image. The
// verify sum that a bad-verify device misses by one is returned in `sum`.
std::string WriteFirmware(const ReasonCase& c, const fs::path& dir, uint32_t& sum) {
  const BootloaderConfig config = ConfigOf(c);
  const int jobFamily = c.jobFamily >= 0 ? c.jobFamily : c.family;
  if (zisp::IsFamily32(c.family)) {
    const fs::path path = dir / (std::string(c.name) + ".bin");
    std::vector<uint8_t> image = zisp::test::PatternImage32(0x4000);
    zisp::test::WriteBytes(path, image);
    // The 32-bit verify sums the image buffer, 0xFF beyond the file.
    BootloaderConfig plain = config;
    plain.variant = 0;
    const BootloaderModel model(plain);
    image.resize(model.parameters().imageSize, 0xFF);
    sum = zisp::WordSum16(image);
    return path.string();
  }
  BootloaderConfig plain = config;
  if (plain.variant > 1) plain.variant = 0;  // a variant without a row of its own
  const BootloaderModel model(plain);
  std::vector<uint8_t> code = zisp::test::PatternImage8(model);
  if (c.tweak) c.tweak(code, model);
  sum = zisp::ByteSum16(std::span<const uint8_t>(code).first(model.parameters().userCodeBytes));

  const fs::path path = dir / (std::string(c.name) + ".kx6");
  zisp::test::WriteKx6(path, std::string("  ") + ChipNameForFamily(jobFamily) + " ", code);
  return path.string();
}

std::string Hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}

std::vector<ReasonCase> Cases() {
  const ImageTweak xtalDiffers = [](std::vector<uint8_t>& code, const BootloaderModel& m) {
    code[2 * size_t{m.parameters().codeOptionAddr} + 6] ^= static_cast<uint8_t>(m.parameters().xtalMask);
  };
  const ImageTweak olderImage = [](std::vector<uint8_t>& code, const BootloaderModel& m) {
    code[2 * size_t{m.parameters().versionWordAddr} + 3] = 0x00;  // built for 00 01 00 00
  };
  const ImageTweak unversioned = [](std::vector<uint8_t>& code, const BootloaderModel& m) {
    std::fill_n(code.begin() + 2 * static_cast<std::ptrdiff_t>(m.parameters().versionWordAddr), 3, 0);
  };
  return {
      {"BootModeNotSent",
       7,
       ",fail-set=1",
       "",
       -1,
       {},
       "Boot-Mode Entry",
       "the boot-mode command was not sent (RETURN_OUT_FAILED)",
       "RETURN_OUT_FAILED"},
      {"VendorRefused",
       6,
       "",
       "--vid 1234 --pid 7509",
       -1,
       {},
       "Vendor Check",
       "ids 1234:7509 are not accepted for this chip"},
      {"IspModeEntry",
       6,
       ",wrong-header=20",
       "",
       -1,
       {},
       "ISP Mode Entry",
       "Enter ISP Mode (0x20) was answered with a wrong header (RETURN_HEADER_FAILED)",
       "RETURN_HEADER_FAILED"},
      {"FirmwareVersion",
       7,
       ",wrong-header=01",
       "",
       -1,
       {},
       "Firmware Version",
       "Get Firmware Version (0x01) was answered with a wrong header (RETURN_HEADER_FAILED)",
       "RETURN_HEADER_FAILED"},
      {"OtherFamily",
       7,
       "",
       "",
       4,
       {},
       "Family Check",
       "boot loader 00 08 00 00 is not one of family 4 (00 05 xx xx)"},
      {"VariantWithoutRow",
       2,
       ",variant=200",
       "",
       -1,
       {},
       "Variant Check",
       "boot-loader variant 200 has no chip parameter row"},
      {"VariantNotAccepted", 1, ",variant=1", "", -1, unversioned, "Variant Check",
       "boot-loader variant 1 is not accepted for family 1"},
      {"ImageVersion", 0, ",variant=1", "", -1, olderImage, "Image Version",
       "the image is built for boot loader 00 01 00 00, the device has 00 01 00 01"},
      {"Locked32", 9, ",locked", "", -1, {}, "Security Check", "the device is locked (security bytes 55 AA)"},
      {"ProtectedAtOtherLevel",
       13,
       ",protected=2",
       "--security 1",
       -1,
       {},
       "Security Check",
       "the device is protected at level 2, level 1 was asked for; it was sent back to user mode"},
      {"SecurityWordNotSent",
       14,
       ",fail-set=3",
       "",
       -1,
       {},
       "Security Word",
       "Set Encryption Algorithm (0x03) was not sent (RETURN_OUT_FAILED)",
       "RETURN_OUT_FAILED"},
      {"WrongPassword",
       7,
       "",
       "--password 12345678",
       -1,
       {},
       "Password",
       "Compare ISP Password (0x02) answered without acknowledge (RETURN_ACK_FAILED)",
       "RETURN_ACK_FAILED"},
      {"EncryptionRefused",
       1,
       ",no-ack=03",
       "",
       -1,
       {},
       "Encryption",
       "Set Encryption Algorithm (0x03) answered without acknowledge (RETURN_ACK_FAILED)",
       "RETURN_ACK_FAILED"},
      {"CodeOptionUnread",
       0,
       ",wrong-header=09",
       "",
       -1,
       {},
       "Code Option",
       "Get Code Option (0x09) was answered with a wrong header (RETURN_HEADER_FAILED)",
       "RETURN_HEADER_FAILED"},
      {"XtalDeclined", 0, "", "--no", -1, xtalDiffers, "X'tal Check",
       "the X'tal bits of the device's code option differ from the image's and the user did not confirm"},
      {"EraseRefused",
       7,
       ",no-ack=04",
       "",
       -1,
       {},
       "Erase",
       "Enable Erase (0x04) answered without acknowledge (RETURN_ACK_FAILED)",
       "RETURN_ACK_FAILED"},
      {"BlankCheck", 7, ",bad-blank", "", -1, {}, "Blank Check", "checksum D320, expected D31F", "RETURN_OK"},
      {"BlankCheck32",
       10,
       ",bad-blank",
       "",
       -1,
       {},
       "Blank Check",
       "checksum C001, expected C000",
       "RETURN_OK"},
      {"DataReportNotSent",
       7,
       ",fail-set=40",
       "",
       -1,
       {},
       "Program",
       "data report 34 of 958 was not sent (RETURN_OUT_FAILED)",
       "RETURN_OUT_FAILED"},
      {"Unplugged",
       7,
       ",disappear-after=5",
       "",
       -1,
       {},
       "Erase",
       "Enable Erase (0x04) was not sent (RETURN_OUT_FAILED)",
       "RETURN_OUT_FAILED"},
      {"PolledReportUnacknowledged",
       6,
       ",unacked-data=5",
       "",
       -1,
       {},
       "Program",
       "data report 5 of 3711 was not acknowledged within 3 reads (RETURN_ACK_FAILED)",
       "RETURN_ACK_FAILED"},
      {"CodeOptionUpdateRefused",
       7,
       ",no-ack=08",
       "",
       -1,
       {},
       "Code Option Update",
       "Set Code Option (0x08) answered without acknowledge (RETURN_ACK_FAILED)",
       "RETURN_ACK_FAILED"},
      {"Verify", 7, ",bad-verify", "", -1, {}, "Verify", "checksum %S+1, expected %S", "RETURN_OK"},
      {"Verify32", 11, ",bad-verify", "", -1, {}, "Verify", "checksum %S+1, expected %S", "RETURN_OK"},
      {"OptionPageBlankCheck",
       8,
       ",variant=1,bad-page-blank",
       "",
       -1,
       {},
       "Option Page Blank Check",
       "checksum FE01, expected FE00",
       "RETURN_OK"},
      {"OptionPageVerify",
       8,
       ",variant=1,bad-page-verify",
       "",
       -1,
       {},
       "Option Page Verify",
       "checksum ",
       "RETURN_OK"},
  };
}

// What one case needs for its two runs: the firmware file, the simulated
// device, the command line and the reason text it must name.
struct Prepared {
  std::string device;
  std::string args;
  std::string says;  // sums filled in
};

Prepared Prepare(const ReasonCase& c, const fs::path& dir) {
  Prepared p;
  uint32_t sum = 0;
  const std::string file = WriteFirmware(c, dir, sum);
  p.says = c.says;
  if (const size_t at = p.says.find("%S+1"); at != std::string::npos) p.says.replace(at, 4, Hex4(sum + 1));
  if (const size_t at = p.says.find("%S"); at != std::string::npos) p.says.replace(at, 2, Hex4(sum));

  BootloaderConfig plain = ConfigOf(c);
  plain.variant = 0;
  const BootloaderModel model(plain);
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", model.vid(), model.pid());
  p.device = std::string(ids) + ":0100:" + (c.family >= 9 ? "64" : "8") +
             ",kind=bootloader,family=" + std::to_string(c.family) + c.deviceKeys;
  p.args = "program --chip " + std::string(ChipNameForFamily(c.jobFamily >= 0 ? c.jobFamily : c.family)) +
           " --file '" + file + "' ";
  if (Has(c.cliArgs, "--vid")) {
    p.device.replace(0, 9, "1234:7509");
  } else {
    char idArgs[40];
    std::snprintf(idArgs, sizeof idArgs, "--vid %04X --pid %04X ", model.vid(), model.pid());
    p.args += idArgs;
  }
  p.args += c.cliArgs + " </dev/null";
  return p;
}

// One run of the command against a simulator of its own.
CliRun RunOnce(const Prepared& p, bool json) {
  SimProcess sim({p.device});
  if (!sim.running()) return {};
  return RunCli(sim.socketPath(), p.args + (json ? " --json" : ""));
}

TEST(FailureReasons, EveryCauseIsNamedInTheDeviceLineAndInJson) {
  const zisp::test::TempFolder folder;
  const fs::path dir = folder.path();
  ASSERT_FALSE(dir.empty());
  const std::vector<ReasonCase> cases = Cases();

  std::vector<Prepared> prepared;
  for (const ReasonCase& c : cases) prepared.push_back(Prepare(c, dir));

  // Every case in text and in JSON form, a dozen runs at a time: each run
  // spends most of its time in the protocol's waits.
  std::vector<CliRun> text(cases.size());
  std::vector<CliRun> json(cases.size());
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    for (size_t task; (task = next++) < 2 * cases.size();) {
      const size_t i = task / 2;
      const bool inJson = task % 2 == 1;
      (inJson ? json : text)[i] = RunOnce(prepared[i], inJson);
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 12; ++w) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();

  for (size_t i = 0; i < cases.size(); ++i) {
    const ReasonCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string reason = std::string(c.step) + ": " + prepared[i].says;
    EXPECT_EQ(text[i].status, 1) << text[i].out << text[i].err;
    EXPECT_TRUE(Has(text[i].out, "device 0 (sim-0): FAILED at " + reason)) << text[i].out;

    const std::string& j = json[i].out;
    EXPECT_EQ(json[i].status, 1) << j << json[i].err;
    EXPECT_TRUE(Has(j, "\"programmed\":false,\"failure\":{\"step\":\"" + std::string(c.step) + "\"")) << j;
    EXPECT_TRUE(Has(j, "\"text\":\"" + reason)) << j;
    if (c.result != nullptr) {
      EXPECT_TRUE(Has(j, "\"result\":\"" + std::string(c.result) + "\"")) << j;
    }
    if (Has(c.says, "%S")) {
      EXPECT_TRUE(Has(j, "\"received\":") && Has(j, "\"expected\":")) << j;
    }
  }
}

}  // namespace
