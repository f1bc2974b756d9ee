// zantrel-isp-cli on its own hidraw backend against an emulated kernel:
// sysfs and /dev/hidrawN come from umockdev, the hidraw ioctls are answered
// as the kernel answers them, by simulated boot loaders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emulated_kernel.h"
#include "hid/hid_platform.h"
#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"
#include "support/child_process.h"
#include "support/firmware_files.h"
#include "support/text.h"

namespace zisp::test {
namespace {

std::string Hex(uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v);
  return s;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTest starts these tests through umockdev-wrapper; by hand, main()
    // starts the binary again under the preload.
    ASSERT_TRUE(EmulatedKernel::preloaded()) << "not running under the umockdev preload library";
  }
};

// A chip of that family plugged in at USB port 1.2.
struct Plugged {
  std::shared_ptr<sim::BootloaderModel> model;
  UsbHidDevice usbDevice;
};

Plugged ChipOfFamily(int family, const std::string& port = "1.2") {
  sim::BootloaderConfig config;
  config.familyCode = family;
  Plugged p;
  p.model = std::make_shared<sim::BootloaderModel>(config);
  p.usbDevice = UsbDeviceOf(p.model, port);
  return p;
}

ChildResult Program(const Plugged& chip, const std::string& file, const ChildOptions& options = {}) {
  return RunChild(ZISP_CLI_EXE,
                  {"program", "--chip", ChipNameForFamily(chip.model->familyCode()), "--file", file, "--vid",
                   Hex(chip.usbDevice.vid), "--pid", Hex(chip.usbDevice.pid), "--all"},
                  options);
}

// The kernel side of the emulation, seen through the ioctls a program makes.
TEST_F(KernelTest, NodeAnswersTheHidrawIoctlsAsTheKernelDoes) {
  EmulatedKernel kernel;
  Plugged chip = ChipOfFamily(11);
  const int n = kernel.plug(chip.usbDevice);
  const std::string path = "/dev/hidraw" + std::to_string(n);
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << path;

  hidraw_devinfo info{};
  ASSERT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), 0);
  EXPECT_EQ(info.bustype, 3u);
  EXPECT_EQ(static_cast<uint16_t>(info.vendor), chip.usbDevice.vid);
  EXPECT_EQ(static_cast<uint16_t>(info.product), chip.usbDevice.pid);

  int size = 0;
  ASSERT_EQ(ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
  const auto expected = hid::vendorFeatureDescriptor(64);
  EXPECT_EQ(size, static_cast<int>(expected.size()));
  hidraw_report_descriptor desc{};
  desc.size = static_cast<uint32_t>(size);
  ASSERT_EQ(ioctl(fd, HIDIOCGRDESC, &desc), 0);
  EXPECT_EQ(std::vector<uint8_t>(desc.value, desc.value + size), expected);
  desc.size = HID_MAX_DESCRIPTOR_SIZE;
  errno = 0;
  EXPECT_EQ(ioctl(fd, HIDIOCGRDESC, &desc), -1);
  EXPECT_EQ(errno, EINVAL);

  // The device-information command: SET returns the bytes sent, report ID
  // included; GET returns the report ID byte plus the payload.
  uint8_t report[65] = {0};
  std::copy(sim::kDeviceInfoCommand.begin(), sim::kDeviceInfoCommand.end(), report + 1);
  EXPECT_EQ(ioctl(fd, HIDIOCSFEATURE(65), report), 65);
  std::fill(std::begin(report), std::end(report), 0xEE);
  report[0] = 0;
  EXPECT_EQ(ioctl(fd, HIDIOCGFEATURE(65), report), 65);
  EXPECT_EQ(report[0], 0);
  EXPECT_EQ(report[1], 0x01) << "revision";

  struct Refused {
    unsigned long request;
    int error;
  };
  for (const Refused& r : {Refused{HIDIOCSFEATURE(1), EINVAL}, Refused{HIDIOCGFEATURE(1), EINVAL},
                           Refused{HIDIOCGRAWNAME(64), ENOTTY}, Refused{_IOW('U', 1, int), EINVAL}}) {
    errno = 0;
    EXPECT_EQ(ioctl(fd, r.request, report), -1) << std::hex << r.request;
    EXPECT_EQ(errno, r.error) << std::hex << r.request;
  }

  // Unplugged: the open descriptor answers ENODEV, the node is gone.
  kernel.unplug(n);
  errno = 0;
  EXPECT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), -1);
  EXPECT_EQ(errno, ENODEV);
  close(fd);
  EXPECT_LT(open(path.c_str(), O_RDWR), 0);
  EXPECT_FALSE(std::filesystem::exists("/sys/class/hidraw/hidraw" + std::to_string(n)));

  ASSERT_TRUE(kernel.settle());
  const NodeCounters c = kernel.counters(n);
  EXPECT_EQ(c.opens, 1);
  EXPECT_EQ(c.firstOpens, 1);
  EXPECT_EQ(c.sets, 2);
  EXPECT_EQ(c.gets, 2);
}

TEST_F(KernelTest, FirstOpenSleepsOnlyWithoutAnotherOpener) {
  EmulatedKernel kernel(std::chrono::milliseconds(30));
  Plugged chip = ChipOfFamily(0);
  const int n = kernel.plug(chip.usbDevice);
  const std::string path = "/dev/hidraw" + std::to_string(n);
  hidraw_devinfo info{};
  const auto timed = [&](int fd) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ioctl(fd, HIDIOCGRAWINFO, &info), 0);
    return std::chrono::steady_clock::now() - start;
  };
  const int first = open(path.c_str(), O_RDWR);
  EXPECT_GE(timed(first), std::chrono::milliseconds(30));
  const int second = open(path.c_str(), O_RDWR);
  EXPECT_LT(timed(second), std::chrono::milliseconds(30));
  close(second);
  close(first);
  ASSERT_TRUE(kernel.settle());
  const int third = open(path.c_str(), O_RDWR);
  EXPECT_GE(timed(third), std::chrono::milliseconds(30));
  close(third);
  ASSERT_TRUE(kernel.settle());
  EXPECT_EQ(kernel.counters(n).opens, 3);
  EXPECT_EQ(kernel.counters(n).firstOpens, 2);
}

// The bench over hidraw: one line per USB port (the interface suffix of the
// physical path left out), the mode by the ids, and the USB serial number
// where the unit has one, in list --json and in the unit record.
TEST_F(KernelTest, ListAndRecordNameEachUnitByItsUsbPort) {
  EmulatedKernel kernel;
  Plugged boot = ChipOfFamily(0, "1.2");
  boot.usbDevice.uniq = "A17";
  Plugged app = ChipOfFamily(11, "1.3");
  app.usbDevice.pid = 0x7903;  // a unit still in its user firmware
  app.usbDevice.version = 0x0215;
  kernel.plug(boot.usbDevice);
  kernel.plug(app.usbDevice);

  ChildResult r = RunChild(ZISP_CLI_EXE, {"list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      Has(r.out, "usb-0000:00:14.0-1.2  0C45:7300  version 0100  boot loader (family 0)  (8-byte reports, "))
      << r.out;
  EXPECT_TRUE(Has(r.out, "usb-0000:00:14.0-1.3  0C45:7903  version 0215  user firmware  (64-byte reports, "))
      << r.out;
  r = RunChild(ZISP_CLI_EXE, {"list", "--json"});
  EXPECT_TRUE(Has(r.out, "{\"lane\":\"usb-0000:00:14.0-1.2\",\"usbSerial\":\"A17\",")) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"lane\":\"usb-0000:00:14.0-1.3\",\"usbSerial\":null,")) << r.out;

  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*boot.model, dir.str());
  const std::string record = dir.str() + "/units.jsonl";
  r = RunChild(ZISP_CLI_EXE, {"program", "--chip", ChipNameForFamily(0), "--file", fw.path, "--vid", "0C45",
                              "--pid", "7300", "--all", "--record", record});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::FILE* f = std::fopen(record.c_str(), "r");
  ASSERT_TRUE(f);
  char line[2048] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  std::fclose(f);
  EXPECT_TRUE(
      Has(line, "\"lane\":\"usb-0000:00:14.0-1.2\",\"usbSerial\":\"A17\",\"vid\":\"0C45\",\"pid\":\"7300\","))
      << line;
  EXPECT_TRUE(Has(line, "\"result\":\"passed\"")) << line;
}

// Every family programs and verifies through the kernel's hidraw interface.
class EveryFamilyOnHidraw : public KernelTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryFamilyOnHidraw, ProgramsAndVerifies) {
  const int family = GetParam();
  EmulatedKernel kernel;
  Plugged chip = ChipOfFamily(family);
  const int n = kernel.plug(chip.usbDevice);
  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*chip.model, dir.str());

  const ChildResult r = Program(chip, fw.path);

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (" + EmulatedKernel::usbPhys("1.2") + "): programmed and verified"))
      << r.out;
  EXPECT_EQ(chip.model->mode(), sim::DeviceMode::UserFirmware);
  const std::vector<uint8_t> memory = chip.model->memory();
  const ChipParameters& row = chip.model->parameters();
  const size_t from = chip.model->is32Bit() ? 0 : chip.model->programStartByte();
  const size_t to = chip.model->is32Bit() ? row.imageSize : row.userCodeBytes;
  ASSERT_GE(memory.size(), to);
  EXPECT_TRUE(std::equal(memory.begin() + static_cast<std::ptrdiff_t>(from),
                         memory.begin() + static_cast<std::ptrdiff_t>(to),
                         fw.code.begin() + static_cast<std::ptrdiff_t>(from)))
      << "the device holds the file";

  ASSERT_TRUE(kernel.settle());
  const NodeCounters c = kernel.counters(n);
  EXPECT_EQ(c.sets, chip.model->setCount());
  EXPECT_EQ(c.gets, chip.model->getCount());
  // One open per device session, not one per report: each first open costs
  // usbhid's 50 ms.
  EXPECT_GE(c.opens, 1);
  EXPECT_LE(c.opens, 4) << c.sets + c.gets << " reports";
  std::printf("family %d: %d reports, %d opens (%d first opens), %.2f s\n", family, c.sets + c.gets, c.opens,
              c.firstOpens, r.seconds);
}

INSTANTIATE_TEST_SUITE_P(Families, EveryFamilyOnHidraw, ::testing::Range(0, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Family" + std::to_string(info.param);
                         });

// Faults of the kernel and the device during a family 11 run (267 reports);
// each must end the run as a failure that says what happened, never as a
// success, and never reach another device. An answer shorter than the report
// is no answer (the buffer would still hold the command sent); a stall and
// an unplug come with their errno and a sentence of their own; access is
// denied when the node may not be opened for reading and writing.
struct FaultCase {
  const char* name;
  std::function<void(UsbHidDevice&)> fault;
  bool asUser;       // the CLI runs without the power to ignore file modes
  int status;        // exit status of program
  const char* says;  // part of what it prints
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class KernelFaultCases : public KernelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KernelFaultCases, EndAsDecided) {
  const FaultCase& c = GetParam();
  EmulatedKernel kernel;
  Plugged chip = ChipOfFamily(11);
  c.fault(chip.usbDevice);
  kernel.plug(chip.usbDevice);
  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*chip.model, dir.str());
  ChildOptions options;
  options.dropDacOverride = c.asUser;

  const ChildResult r = Program(chip, fw.path, options);

  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, c.says)) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "programmed and verified")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KernelFaultCases,
    ::testing::Values(
        FaultCase{"ShortAnswer", [](UsbHidDevice& s) { s.faults.shortAnswerAt = 2; }, false, 1,
                  "FAILED at Blank Check: checksum 0000, expected E000, the answer could not be read"},
        FaultCase{"ZeroLengthAnswer", [](UsbHidDevice& s) { s.faults.zeroLengthAt = 2; }, false, 1,
                  "FAILED at Blank Check: checksum 0000, expected E000, the answer could not be read"},
        FaultCase{"StalledTransfer", [](UsbHidDevice& s) { s.faults.stallAt = 40; }, false, 74,
                  "errno 32 (Broken pipe)"},
        FaultCase{"StallSaysWhatFailed", [](UsbHidDevice& s) { s.faults.stallAt = 40; }, false, 74,
                  "program: The USB transfer failed (I/O error or stalled request)."},
        FaultCase{"UnpluggedMidRun", [](UsbHidDevice& s) { s.faults.unplugAfter = 40; }, false, 69,
                  "errno 2 (No such file or directory)"},
        FaultCase{"UnplugSaysTheDeviceIsGone", [](UsbHidDevice& s) { s.faults.unplugAfter = 40; }, false, 69,
                  "program: The device is gone: it was unplugged or reset."},
        FaultCase{"ReadWriteOpenRefused", [](UsbHidDevice& s) { s.devMode = 0444; }, true, 77,
                  "access denied"},
        FaultCase{"EveryOpenRefused", [](UsbHidDevice& s) { s.devMode = 0000; }, true, 77, "access denied"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A chip that goes away mid-run and comes back renumbered at the same port,
// while another device takes its old node number: the run fails, nothing
// reaches the other device, and the next run finds the chip at its new node.
TEST_F(KernelTest, ReplugRenumbersTheNodeAndTheNextRunFindsIt) {
  EmulatedKernel kernel;
  Plugged chip = ChipOfFamily(11);
  chip.usbDevice.faults.unplugAfter = 40;
  const int n = kernel.plug(chip.usbDevice);
  Plugged again = ChipOfFamily(11);
  Plugged other = ChipOfFamily(11, "3");
  other.usbDevice.vid = 0x046D;  // a keyboard's ids: not a device of this tool
  other.usbDevice.pid = 0xC31C;
  kernel.onUnplug(n, {{n + 1, again.usbDevice}, {n, other.usbDevice}});
  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*chip.model, dir.str());

  ChildResult r = Program(chip, fw.path);
  EXPECT_EQ(r.status, 69) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "The device is gone")) << r.err;
  EXPECT_EQ(other.model->setCount() + other.model->getCount(), 0) << "a report reached the other device";
  EXPECT_EQ(again.model->setCount() + again.model->getCount(), 0)
      << "a run goes on with the device it started on";

  r = Program(again, fw.path);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (" + EmulatedKernel::usbPhys("1.2") + "): programmed and verified"))
      << r.out;
  EXPECT_EQ(other.model->setCount() + other.model->getCount(), 0);
  ASSERT_TRUE(kernel.settle());
  EXPECT_GT(kernel.counters(n + 1).sets, 0);
}

// A Bluetooth HID device with a boot loader's ids is not a device of this
// tool: alone it is not found, next to the USB chip only the chip is listed
// and programmed, and nothing opens its node.
TEST_F(KernelTest, BluetoothNodeWithTheSameIdsIsNotADevice) {
  EmulatedKernel kernel;
  Plugged twin = ChipOfFamily(11);
  twin.usbDevice.bus = 5;
  twin.usbDevice.uniq = "5c:f3:70:11:22:33";
  const int bt = kernel.plug(twin.usbDevice);
  TempFolder dir;
  const FirmwareFile fw = WriteFirmwareFor(*twin.model, dir.str());

  ChildResult r = Program(twin, fw.path);
  EXPECT_EQ(r.status, 69) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "Can't Find USB HID Device!!")) << r.err;

  Plugged chip = ChipOfFamily(11);
  kernel.plug(chip.usbDevice);
  r = Program(chip, fw.path);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (" + EmulatedKernel::usbPhys("1.2") + "): programmed and verified"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "device 1")) << r.out;
  r = RunChild(ZISP_CLI_EXE, {"list"});
  EXPECT_FALSE(Has(r.out, "00:1a:7d")) << r.out;
  ASSERT_TRUE(kernel.settle());
  EXPECT_EQ(kernel.counters(bt).opens, 0);
  EXPECT_EQ(twin.model->setCount() + twin.model->getCount(), 0);
}

// Looking a device up opens nothing: ids, version and descriptor come from
// sysfs, so neither the chip nor a keyboard beside it is woken by a list.
TEST_F(KernelTest, ListOpensNoNode) {
  EmulatedKernel kernel;
  Plugged chip = ChipOfFamily(0);
  Plugged keyboard = ChipOfFamily(11, "3");
  keyboard.usbDevice.vid = 0x046D;
  keyboard.usbDevice.pid = 0xC31C;
  kernel.plug(chip.usbDevice);
  kernel.plug(keyboard.usbDevice);

  const ChildResult r = RunChild(ZISP_CLI_EXE, {"list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "0C45:7300  version 0100")) << r.out;
  ASSERT_TRUE(kernel.settle());
  EXPECT_EQ(kernel.totals().opens, 0);
}

}  // namespace
}  // namespace zisp::test

int main(int argc, char** argv) {
  zisp::test::EmulatedKernel::ensurePreloaded(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
