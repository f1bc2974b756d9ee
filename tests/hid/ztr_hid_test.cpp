// The device link's logic over the in-process fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "hid/hid_link.h"
#include "hid/ztr_hid.h"
#include "sim/fake_hid_platform.h"
#include "sim/feature_store_device.h"

using namespace zisp::hid;
using zisp::sim::FeatureStoreDevice;

namespace {

// Matches the VID and PID spelled out in hidPath, so paths and the search agree.
constexpr uint16_t kVid = 0x0C45, kPid = 0x7300;

// The instance sits between the second and third '#', which is where the link takes the serial
// from.
std::string hidPath(const std::string& instance) { return "vhid#VID_0C45&PID_7300#" + instance + "#hid"; }

// Builds a spec with no device model attached; callers attach one or leave it without.
FakeDeviceSpec vendorSpec(const std::string& path, int payload = 8, int reportId = 0, uint16_t vid = kVid,
                          uint16_t pid = kPid) {
  FakeDeviceSpec devSpec;
  devSpec.path = path;
  devSpec.vid = vid;
  devSpec.pid = pid;
  devSpec.version = 0x0100;
  devSpec.descriptor = vendorFeatureDescriptor(payload, reportId);
  return devSpec;
}

class DeviceLinkTest : public ::testing::Test {
 protected:
  // Resetting to 8 on both sides keeps a test that changes the global report length from leaking
  // into the next one.
  void SetUp() override { ZTR_Set_Report_Length(8); }
  void TearDown() override { ZTR_Set_Report_Length(8); }

  // A store device answering feature reports of payload bytes (+ report ID byte).
  std::shared_ptr<FeatureStoreDevice> add(const std::string& path, int payload = 8, int reportId = 0,
                                          HidInterfaceClass cls = HidInterfaceClass::Hid) {
    // The store holds payload + 1 bytes, the extra one for the report ID byte.
    auto dev = std::make_shared<FeatureStoreDevice>(payload + 1);
    FakeDeviceSpec devSpec = vendorSpec(path, payload, reportId);
    devSpec.interfaceClass = cls;
    devSpec.device = dev;
    fake->addDevice(devSpec);
    return dev;
  }

  std::string serial(int index) {
    char buf[ZTR_TEXT_SIZE] = {};
    EXPECT_TRUE(ZTR_Get_Serial_Number(index, buf));
    return buf;
  }

  std::shared_ptr<FakeHidPlatform> fake = std::make_shared<FakeHidPlatform>();
  // Declared after fake, so the scope is built from an existing platform and is destroyed before
  // it. For the fixture's lifetime the ZTR_ functions reach fake.
  ScopedPlatform scope{fake};
};

TEST_F(DeviceLinkTest, NothingPresentTriesAllThreeClasses) {
  EXPECT_EQ(ZTR_Open_HID(kVid, kPid), ZTR_E_FAIL);
  EXPECT_EQ(ZTR_Get_Device_Count(), 0);
  // Each class is tried in this order when nothing matches: Hid, then Mouse, then Keyboard.
  EXPECT_EQ(fake->listedClasses(),
            (std::vector<HidInterfaceClass>{HidInterfaceClass::Hid, HidInterfaceClass::Mouse,
                                            HidInterfaceClass::Keyboard}));
}

TEST_F(DeviceLinkTest, LaterClassIsUsedWhenEarlierOnesHoldNothing) {
  add(hidPath("kbd"), 8, 0, HidInterfaceClass::Keyboard);
  EXPECT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  EXPECT_EQ(ZTR_Get_Device_Count(), 1);
  // Finding the device in the last class still means the two earlier classes were listed first.
  EXPECT_EQ(fake->listedClasses().size(), 3u);
}

struct RejectCase {
  const char* name;
  std::vector<uint8_t> descriptor;
  uint16_t pid;
  bool refuseOpen;
};

class RejectTest : public DeviceLinkTest, public ::testing::WithParamInterface<RejectCase> {};

// Each rejected interface leaves the table empty, and the failed serial lookup must not write into
// the caller's buffer.
TEST_P(RejectTest, InterfaceIsNotRecorded) {
  const RejectCase& c = GetParam();
  FakeDeviceSpec devSpec = vendorSpec(hidPath("x"), 8, 0, kVid, c.pid);
  devSpec.descriptor = c.descriptor;
  devSpec.device = std::make_shared<FeatureStoreDevice>(9);
  devSpec.refuseOpen = c.refuseOpen;
  fake->addDevice(devSpec);
  EXPECT_EQ(ZTR_Find_HID(kVid, kPid), ZTR_E_FAIL);
  EXPECT_EQ(ZTR_Get_Device_Count(), 0);
  char buf[ZTR_TEXT_SIZE] = "untouched";
  EXPECT_FALSE(ZTR_Get_Serial_Number(0, buf));
  EXPECT_STREQ(buf, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectTest,
    ::testing::Values(RejectCase{"OtherProductId", vendorFeatureDescriptor(8), 0x7301, false},
                      RejectCase{"CannotBeOpened", vendorFeatureDescriptor(8), kPid, true},
                      // Cut before its End Collection: no capabilities to be had.
                      RejectCase{"TruncatedDescriptor",
                                 [] {
                                   // Dropping the last byte removes the End Collection, so the
                                   // parser refuses the descriptor.
                                   auto d = vendorFeatureDescriptor(8);
                                   d.pop_back();
                                   return d;
                                 }(),
                                 kPid, false},
                      // A report ID on a later report only: the first value decides.
                      RejectCase{"FirstFeatureValueHasReportId2", vendorFeatureDescriptor(8, 2), kPid,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceLinkTest, SetReportLengthStoresPayloadPlusOne) {
  // Returns the stored length, payload + 1. Lengths of 65 and 0 are refused and the previous 9 is
  // kept.
  EXPECT_EQ(ZTR_Set_Report_Length(64), 65);
  EXPECT_EQ(ZTR_Set_Report_Length(8), 9);
  // Longer than the 64-byte payload the report buffer carries: refused.
  EXPECT_EQ(ZTR_Set_Report_Length(65), 9);
  EXPECT_EQ(ZTR_Set_Report_Length(0), 9);
}

// The get copies the device's 64 0x5C bytes into the link's report buffer as well as into in. A
// later one-byte set changes only byte 1 and sends the rest of that buffer unchanged.
TEST_F(DeviceLinkTest, ReceivedReportAlsoLeavesItsBytesInTheBuffer) {
  ZTR_Set_Report_Length(64);
  auto dev = add(hidPath("big"), 64);
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  std::vector<uint8_t> report(65, 0x5C);
  report[0] = 0;
  ASSERT_TRUE(dev->setFeature(report));  // the device's own answer
  std::vector<uint8_t> in(64);
  ASSERT_TRUE(ZTR_Get_Feature(in.data(), 64));
  EXPECT_EQ(in, std::vector<uint8_t>(64, 0x5C));
  const uint8_t one = 0x01;
  ASSERT_TRUE(ZTR_Set_Feature(&one, 1));
  std::vector<uint8_t> expected(65, 0x5C);
  expected[0] = 0;
  expected[1] = 0x01;
  EXPECT_EQ(dev->lastReport(0), expected);
}

// Each set and each get opens and closes its own handle: 3 rounds of 2 transfers give 6 opens and
// no handle left open.
TEST_F(DeviceLinkTest, OpensAndClosesAroundEveryReport) {
  add(hidPath("a"));
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  const int opensBefore = fake->openCount();
  uint8_t buf[8] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ZTR_Set_Feature(buf, 8));
    ASSERT_TRUE(ZTR_Get_Feature(buf, 8));
    EXPECT_EQ(fake->openHandles(), 0);
  }
  EXPECT_EQ(fake->openCount() - opensBefore, 6);
}

TEST_F(DeviceLinkTest, TransferFailuresLeaveDestinationUntouched) {
  auto dev = std::make_shared<FeatureStoreDevice>(9);
  FakeDeviceSpec devSpec = vendorSpec(hidPath("flaky"));
  devSpec.device = dev;
  devSpec.faults.failSetAt = 2;
  devSpec.faults.failGetAt = 1;
  fake->addDevice(devSpec);
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  // Only the first byte is 1, which the successful get later shows.
  uint8_t data[8] = {1};
  EXPECT_TRUE(ZTR_Set_Feature(data, 8));
  EXPECT_EQ(ZTR_Get_Last_Errno(), 0);
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  // Each failure kind sets its own errno: EPIPE for a refused report, ENOENT after an unplug,
  // EACCES when read/write access was refused.
  EXPECT_EQ(ZTR_Get_Last_Errno(), EPIPE) << "a refused report is a stalled request";
  uint8_t in[8] = {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
  EXPECT_FALSE(ZTR_Get_Feature(in, 8));
  // A failed get copies nothing into the caller's buffer.
  EXPECT_EQ(in[0], 0x77);
  EXPECT_TRUE(ZTR_Get_Feature(in, 8));
  EXPECT_EQ(in[0], 1);
  EXPECT_EQ(ZTR_Get_Last_Errno(), 0) << "a success forgets the last failure";
  // Unplugged: the record stays, every transfer fails.
  fake->transport(hidPath("flaky"))->unplug();
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  EXPECT_EQ(ZTR_Get_Last_Errno(), ENOENT);
  EXPECT_EQ(fake->openHandles(), 0);
}

// A device that answers fewer bytes than the report: the rest of the buffer
// still holds the report sent before, so it is no answer at all.
class ShortAnswerDevice : public zisp::sim::VirtualHidDevice {
 public:
  explicit ShortAnswerDevice(int bytes) : bytes_(bytes) {}
  bool setFeature(std::span<const uint8_t>) override { return true; }
  int getFeature(uint8_t, std::span<uint8_t> out) override {
    for (size_t i = 1; i < out.size() && static_cast<int>(i) < bytes_; ++i) out[i] = 0xA5;
    return bytes_;
  }

 private:
  int bytes_;
};

TEST_F(DeviceLinkTest, AnswerShorterThanTheCallerTakesIsAFailedRead) {
  struct Case {
    int answered;  // bytes, report ID included
    int taken;     // payload bytes the caller takes
    bool ok;
  };
  // The read succeeds only when the answer covers the report ID byte plus every byte taken: 9
  // covers 8 and 3 covers 2, while 3 falls short of 8. Taking zero bytes fails even though one
  // answered byte would cover it.
  for (const Case c : {Case{0, 8, false}, Case{1, 8, false}, Case{3, 8, false}, Case{9, 8, true},
                       Case{3, 2, true}, Case{1, 0, false}}) {
    FakeDeviceSpec devSpec = vendorSpec(hidPath("short"));
    devSpec.device = std::make_shared<ShortAnswerDevice>(c.answered);
    fake->addDevice(devSpec);
    ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
    const uint8_t cmd[8] = {0x3D, 0x91, 0xB7, 0xE4, 0x06, 0x2C, 0x8F, 0x01};
    // Sending first fills the link's buffer, so a short answer would otherwise hand back leftover
    // command bytes.
    ASSERT_TRUE(ZTR_Set_Feature(cmd, 8));
    uint8_t in[8] = {};
    EXPECT_EQ(ZTR_Get_Feature(in, c.taken), c.ok) << c.answered << " bytes answered, " << c.taken << " taken";
    if (!c.ok) {
      EXPECT_EQ(in[0], 0) << "nothing copied";
    }
    // Removes the device so the next case's Open records only its own new device.
    fake->removeDevice(hidPath("short"));
  }
}

TEST_F(DeviceLinkTest, QueryOnlyDeviceIsRecordedButCannotTransfer) {
  auto dev = std::make_shared<FeatureStoreDevice>(9);
  FakeDeviceSpec devSpec = vendorSpec(hidPath("held"));
  devSpec.device = dev;
  devSpec.refuseReadWrite = true;
  fake->addDevice(devSpec);
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  uint8_t data[8] = {};
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  // The query handle refused the report (EBADF); what refused the read/write
  // open is what the user can act on.
  EXPECT_EQ(ZTR_Get_Last_Errno(), EACCES);
  EXPECT_FALSE(ZTR_Get_Feature(data, 8));
  // The store never received a report, so the refusal happened before any transfer.
  EXPECT_EQ(dev->setCount(), 0);
}

TEST_F(DeviceLinkTest, TransfersWithoutAnyRecordFail) {
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), ZTR_E_FAIL);
  uint8_t data[8] = {};
  EXPECT_FALSE(ZTR_Set_Feature(data, 8));
  EXPECT_FALSE(ZTR_Get_Feature(data, 8));
}

TEST_F(DeviceLinkTest, UnopenableMatchingDeviceIsReportedAsInaccessible) {
  // The locked device matches VID and PID; the locked other device matches neither and must not be
  // listed as inaccessible.
  FakeDeviceSpec locked = vendorSpec(hidPath("locked"));
  locked.refuseOpen = true;
  fake->addDevice(locked);
  FakeDeviceSpec other = vendorSpec("vhid#VID_1234&PID_0001#other#hid", 8, 0, 0x1234, 0x0001);
  other.refuseOpen = true;
  fake->addDevice(other);

  EXPECT_EQ(ZTR_Open_HID(kVid, kPid), ZTR_E_FAIL);
  ASSERT_EQ(ZTR_Get_Inaccessible_Count(), 1);
  char path[ZTR_TEXT_SIZE] = {};
  ASSERT_TRUE(ZTR_Get_Inaccessible_Path(0, path));
  EXPECT_EQ(std::string(path), hidPath("locked"));
  EXPECT_FALSE(ZTR_Get_Inaccessible_Path(1, path));

  // The next enumeration starts afresh.
  fake->removeDevice(hidPath("locked"));
  // The return value does not matter here; the call only has to start a new enumeration so the
  // inaccessible list is cleared.
  ZTR_Open_HID(kVid, kPid);
  EXPECT_EQ(ZTR_Get_Inaccessible_Count(), 0);
}

TEST_F(DeviceLinkTest, KeepsTheFirstEightMatchingDevices) {
  // Ten matches but room for eight: dev0 to dev7 are kept in order and the two left over are
  // counted as ignored.
  for (int i = 0; i < 10; ++i) add(hidPath("dev" + std::to_string(i)));
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  EXPECT_EQ(ZTR_Get_Device_Count(), 8);
  EXPECT_EQ(serial(7), "dev7");
  EXPECT_EQ(ZTR_Get_Ignored_Count(), 2);
}

TEST_F(DeviceLinkTest, PathLongerThanItsFieldIsNotRecorded) {
  // A 300-character instance makes the path too long for its text field, so it is counted as
  // ignored rather than recorded.
  add(hidPath(std::string(300, 'p')));
  add(hidPath(std::string(ZTR_TEXT_SIZE - 1 - hidPath("").size(), 'q')));  // 255 chars: fits
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  EXPECT_EQ(ZTR_Get_Device_Count(), 1);
  EXPECT_EQ(serial(0), std::string(ZTR_TEXT_SIZE - 1 - hidPath("").size(), 'q'));
  EXPECT_EQ(ZTR_Get_Ignored_Count(), 1);
}

TEST_F(DeviceLinkTest, SerialIsTheTextBetweenSecondAndThirdHash) {
  // The serial is the text between the second and third '#'. With one '#' it is everything after
  // it. With none it is the whole path, and two adjacent marks give an empty serial.
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\?\\hid#vid_0c45&pid_7300&mi_00#7&2a3b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
       "7&2a3b&0&0000"},
      {"a#b#c", "c"},
      {"a#b", "b"},
      {"nohash", "nohash"},
      {"a##", ""},
  };
  for (const auto& [path, expected] : cases) {
    // A fresh platform per case stops devices from earlier cases from matching. The local scope
    // replaces the fixture's only for this iteration.
    auto fresh = std::make_shared<FakeHidPlatform>();
    ScopedPlatform local(fresh);
    FakeDeviceSpec devSpec = vendorSpec(path);
    fresh->addDevice(devSpec);
    ASSERT_EQ(ZTR_Find_HID(kVid, kPid), 0) << path;
    EXPECT_EQ(serial(0), expected) << path;
  }
}

TEST_F(DeviceLinkTest, ComposesTheTraceOfEachStep) {
  add(hidPath("a"));
  std::vector<std::string> lines;
  // The sink collects only Hid-area lines; every other area is dropped.
  zisp::setTraceSink([&](zisp::TraceArea area, std::string_view line) {
    if (area == zisp::TraceArea::Hid) lines.emplace_back(line);
  });
  ASSERT_EQ(ZTR_Find_HID(kVid, kPid), 0);
  const uint8_t data[8] = {};
  ZTR_Set_Feature(data, 8);
  // Clears the sink before checking, so the lambda that refers to local lines is no longer called.
  zisp::setTraceSink({});
  const std::vector<std::string> expected = {
      "ZTR_Find_HID = VID:0c45, PID:7300 \n",
      "SetupDiEnumDevice : 0 \n",
      "Enum Device Path : vhid#VID_0C45&PID_7300#a#hid\n",
      "Find Device-> VID:0c45, PID:7300 \n",
      "Device Path : vhid#VID_0C45&PID_7300#a#hid\n",
      "Serial Number : a\n",
      "Eind Device Num: 1 \n",
  };
  // The line right after the expected block is not checked; the two after it report the feature
  // length and status of the set.
  ASSERT_GE(lines.size(), expected.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_EQ(lines[expected.size() + 1], "FeatureReportByteLength : 9 \n");
  EXPECT_EQ(lines[expected.size() + 2], "FeatureStatus : 1 \n");
}

// A slow recording device: every report it was sent, read a moment after the
// call began, as a device on a real bus takes its time.
class RecordingDevice : public zisp::sim::VirtualHidDevice {
 public:
  bool setFeature(std::span<const uint8_t> report) override {
    // The pause before the lock gives the other thread time to change shared report bytes while
    // this report is still in flight.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    std::lock_guard<std::mutex> lock(m);
    reports.emplace_back(report.begin(), report.end());
    return true;
  }
  int getFeature(uint8_t, std::span<uint8_t>) override { return -1; }
  std::mutex m;
  std::vector<std::vector<uint8_t>> reports;
};

TEST_F(DeviceLinkTest, ConcurrentTransfersEachDeliverTheirOwnReport) {
  ZTR_Set_Report_Length(64);
  auto dev = std::make_shared<RecordingDevice>();
  FakeDeviceSpec devSpec = vendorSpec(hidPath("shared"), 64);
  devSpec.device = dev;
  fake->addDevice(devSpec);
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  constexpr int kPerThread = 500;
  // Each thread sends 500 reports filled with its own byte value.
  auto send = [](uint8_t fill) {
    const std::vector<uint8_t> payload(64, fill);
    for (int i = 0; i < kPerThread; ++i) ZTR_Set_Feature(payload.data(), 64);
  };
  std::thread a(send, 0x11), b(send, 0x22);
  a.join();
  b.join();
  // Each transfer delivered its own payload: none was overwritten by the other
  // thread while under way.
  ASSERT_EQ(dev->reports.size(), 2u * kPerThread);
  std::vector<uint8_t> a11(65, 0x11), b22(65, 0x22);
  a11[0] = b22[0] = 0;
  // Byte 0 is the report ID, so each delivered report is 0 followed by 64 copies of its thread's
  // fill value.
  EXPECT_EQ(std::count(dev->reports.begin(), dev->reports.end(), a11), kPerThread);
  EXPECT_EQ(std::count(dev->reports.begin(), dev->reports.end(), b22), kPerThread);
}

TEST_F(DeviceLinkTest, CloseKeepsTheTableAndNeedsNoOpen) {
  // Closing works without a prior open and returns 0.
  EXPECT_EQ(ZTR_Close_HID(), 0);  // nothing to end or release
  add(hidPath("a"));
  ASSERT_EQ(ZTR_Open_HID(kVid, kPid), 0);
  EXPECT_EQ(ZTR_Close_HID(), 0);
  // Closing leaves the recorded devices and their serials in place.
  EXPECT_EQ(ZTR_Get_Device_Count(), 1);
  EXPECT_EQ(serial(0), "a");
  // No window is ever given to the link: a registration yields no handle.
  EXPECT_FALSE(ZTR_Register_Notification());
}

// Two links are two tables, two current devices and two report buffers: a run
// on one never sends to the device selected on the other, nor with the bytes
// the other left, and the default link behind the ZTR_ functions sees neither.
TEST_F(DeviceLinkTest, TwoLinksKeepTheirOwnDeviceAndReportBuffer) {
  auto first = add(hidPath("a"), 64);
  auto second = add(hidPath("b"), 64);
  // Each link gets its own table, current device and report buffer on the same platform.
  HidLink one(fake), two(fake);
  for (HidLink* link : {&one, &two}) {
    EXPECT_EQ(link->setReportLength(64), 65);
    ASSERT_EQ(link->open(kVid, kPid), 0);
    EXPECT_EQ(link->deviceCount(), 2);
  }
  // Selects device 1 on the second link only; the first stays on device 0.
  two.selectDevice(1);
  EXPECT_EQ(one.currentIndex(), 0);
  EXPECT_EQ(two.currentIndex(), 1);
  EXPECT_EQ(ZTR_Get_Device_Count(), 0);  // the default link enumerated nothing

  const std::vector<uint8_t> full1(64, 0x11), full2(64, 0x22);
  ASSERT_TRUE(one.setFeature(full1.data(), 64));
  ASSERT_TRUE(two.setFeature(full2.data(), 64));
  // A short report keeps the tail its own link's buffer holds.
  const uint8_t head = 0x01;
  // Only byte 1 changes; bytes 2 to 64 come from the 0x11 report this link sent before, not from
  // the other link's 0x22 one.
  ASSERT_TRUE(one.setFeature(&head, 1));
  ASSERT_TRUE(two.setFeature(&head, 1));
  std::vector<uint8_t> expect1(65, 0x11), expect2(65, 0x22);
  expect1[0] = expect2[0] = 0;
  expect1[1] = expect2[1] = 0x01;
  EXPECT_EQ(first->lastReport(0), expect1);
  EXPECT_EQ(second->lastReport(0), expect2);
  // Two sets each show that neither link ever sent to the other link's device.
  EXPECT_EQ(first->setCount(), 2);
  EXPECT_EQ(second->setCount(), 2);
}

}  // namespace
