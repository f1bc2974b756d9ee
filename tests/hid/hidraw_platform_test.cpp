// The hidraw platform over a sysfs and /dev tree built in a temporary folder:
// listing without opening, path texts, class and bus filter, the refusal of
// foreign or stale paths, the descriptor kept across the reports of a session,
// and a node that exists in sysfs but cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace zisp::hid;

namespace {

const std::vector<uint8_t> kBootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15,
    0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01,
    0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

class HidrawTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ / "sys/class/hidraw");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys/class/hidraw/foo");  // not a hidraw node name
    platform_ = makeHidrawPlatform((root_ / "sys/class/hidraw").string(), (root_ / "dev").string());
  }

  // One hidraw node: its HID device in sysfs (uevent, report descriptor) and,
  // when withNode, a file standing for /dev/hidrawN.
  void addNode(int n, const std::string& hidId, const std::string& phys,
               const std::vector<uint8_t>& descriptor, bool withNode) {
    const fs::path dev =
        root_ / "sys/devices/usb1" / ("1-" + std::to_string(n)) / "1:1.0" / ("hid" + std::to_string(n));
    fs::create_directories(dev);
    std::ofstream(dev / "uevent") << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=Test\n"
                                  << (phys.empty() ? "" : "HID_PHYS=" + phys + "\n") << "HID_UNIQ=\n";
    std::ofstream(dev / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    const std::string node = "hidraw" + std::to_string(n);
    fs::create_directories(root_ / "sys/class/hidraw" / node);
    fs::create_directory_symlink(dev, root_ / "sys/class/hidraw" / node / "device");
    if (withNode) std::ofstream(root_ / "dev" / node) << "";
  }

  std::string devPath(const std::string& rest) const { return (root_ / "dev").string() + "/" + rest; }

  zisp::test::TempFolder folder_;
  const fs::path root_ = folder_.path();
  std::shared_ptr<HidPlatform> platform_;
};

TEST_F(HidrawTreeTest, ListsNodesInNumericOrderWithLocationAsSerialField) {
  addNode(10, "0003:00000C45:00007300", "usb-0000:00:14.0-2/input0", vendorFeatureDescriptor(8), true);
  addNode(2, "0003:0000046D:0000C077", "usb-0000:00:14.0-1/input0", kBootMouse, true);
  addNode(3, "0005:00000C45:00007300", "odd#phys name", vendorFeatureDescriptor(8), true);
  addNode(4, "0003:00000C45:00007300", "", vendorFeatureDescriptor(8), true);

  addNode(11, "0003:00000C45:00007300", "usb-0000:00:14.0-3/input0 odd#", vendorFeatureDescriptor(8), true);
  addNode(12, "0018:00000C45:00007300", "i2c-ELAN0001:00", vendorFeatureDescriptor(8), true);
  std::ofstream(root_ / "sys/devices/usb1/1-10/bcdDevice") << "0215\n";

  // Only USB nodes: the Bluetooth (0005) and I2C (0018) ones are left out.
  const auto all = platform_->listInterfaces(HidInterfaceClass::Hid);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, devPath("hidraw2#VID_046D&PID_C077#usb-0000:00:14.0-1/input0#hidraw"));
  EXPECT_EQ(all[1].path, devPath("hidraw4#VID_0C45&PID_7300#hidraw4#hidraw"));
  EXPECT_EQ(all[2].path, devPath("hidraw10#VID_0C45&PID_7300#usb-0000:00:14.0-2/input0#hidraw"));
  EXPECT_EQ(all[3].path, devPath("hidraw11#VID_0C45&PID_7300#usb-0000:00:14.0-3/input0_odd_#hidraw"));
  // Described from sysfs, nothing opened: ids, the USB device's bcdDevice,
  // the report descriptor.
  EXPECT_TRUE(all[2].idsKnown);
  EXPECT_EQ(all[2].vid, 0x0C45);
  EXPECT_EQ(all[2].pid, 0x7300);
  EXPECT_TRUE(all[2].described);
  EXPECT_EQ(all[2].version, 0x0215);
  EXPECT_EQ(all[2].descriptor, vendorFeatureDescriptor(8));
  EXPECT_EQ(all[1].version, 0) << "no USB device above it to say";

  const auto mice = platform_->listInterfaces(HidInterfaceClass::Mouse);
  ASSERT_EQ(mice.size(), 1u);
  EXPECT_EQ(mice[0].path, all[0].path);
  EXPECT_TRUE(platform_->listInterfaces(HidInterfaceClass::Keyboard).empty());
}

TEST_F(HidrawTreeTest, OpensOnlyItsOwnPathsAndOnlyWhileTheNodeIsWhereThePathSays) {
  addNode(2, "0003:00000C45:00007300", "usb-0000:00:14.0-1/input0", vendorFeatureDescriptor(8), true);
  const std::string path = platform_->listInterfaces(HidInterfaceClass::Hid).at(0).path;
  const HidHandle h = platform_->open(path, OpenMode::Query);
  ASSERT_NE(h, kInvalidHandle);
  HidAttributes attrs;
  EXPECT_FALSE(platform_->attributes(h, attrs));  // a plain file is no hidraw device
  platform_->close(h);

  for (const std::string& foreign :
       {std::string("/etc/passwd#VID_0C45&PID_7300#x#hidraw"), devPath("hidraw2"),
        devPath("../hidraw2#a#b#c"),
        devPath("hidraw2x#VID_0C45&PID_7300#usb-0000:00:14.0-1/input0#hidraw")}) {
    EXPECT_EQ(platform_->open(foreign, OpenMode::ReadWrite), kInvalidHandle) << foreign;
  }
  // Replugged elsewhere: the same node number now belongs to another port.
  std::ofstream(fs::canonical(root_ / "sys/class/hidraw/hidraw2/device") / "uevent")
      << "HID_ID=0003:00000C45:00007300\nHID_PHYS=usb-0000:00:14.0-4/input0\n";
  EXPECT_EQ(platform_->open(path, OpenMode::ReadWrite), kInvalidHandle);
}

TEST_F(HidrawTreeTest, UsbSerialNumberComesFromTheHidDevice) {
  addNode(7, "0003:00000C45:00007300", "usb-0000:00:14.0-6/input0", vendorFeatureDescriptor(8), true);
  addNode(8, "0003:00000C45:00007300", "usb-0000:00:14.0-7/input0", vendorFeatureDescriptor(8), true);
  std::ofstream(fs::canonical(root_ / "sys/class/hidraw/hidraw7/device") / "uevent")
      << "HID_ID=0003:00000C45:00007300\nHID_PHYS=usb-0000:00:14.0-6/input0\nHID_UNIQ=A17-\x01\xC3\xA9\n";
  const std::string path7 = devPath("hidraw7#VID_0C45&PID_7300#usb-0000:00:14.0-6/input0#hidraw");
  EXPECT_EQ(platform_->usbSerialNumber(path7), "A17-___") << "kept printable";
  EXPECT_EQ(platform_->usbSerialNumber(devPath("hidraw8#VID_0C45&PID_7300#usb-0000:00:14.0-7/input0#hidraw")),
            "")
      << "HID_UNIQ empty: no serial number";
  // A path whose node now sits on another port names no device.
  EXPECT_EQ(platform_->usbSerialNumber(devPath("hidraw7#VID_0C45&PID_7300#usb-0000:00:14.0-9/input0#hidraw")),
            "");
}

// A node sysfs lists but /dev does not have (gone between the two): the link
// records it without opening it, and the first report fails with the errno
// of the open, which says the device is gone, not that access was denied.
TEST_F(HidrawTreeTest, NodeMissingFromDevFailsItsFirstReportWithTheOpensErrno) {
  addNode(5, "0003:00000C45:00007300", "usb-0000:00:14.0-3/input0", vendorFeatureDescriptor(8), false);
  addNode(6, "0003:00001234:00000001", "usb-0000:00:14.0-5/input0", vendorFeatureDescriptor(8), false);
  ScopedPlatform scope(platform_);
  ZTR_Set_Report_Length(8);
  ASSERT_EQ(ZTR_Open_HID(0x0C45, 0x7300), 0);
  EXPECT_EQ(ZTR_Get_Inaccessible_Count(), 0);
  ZTR_HID_DEVICE rec{};
  ASSERT_TRUE(ZTR_Get_Device(0, &rec));
  EXPECT_EQ(rec.caps.FeatureReportByteLength, 9);
  const uint8_t cmd[8] = {1};
  EXPECT_FALSE(ZTR_Set_Feature(cmd, 8));
  EXPECT_EQ(ZTR_Get_Last_Errno(), ENOENT);
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptor of a read/write open stays open after close() and is handed
// out again for the same path, until the session ends, another path is
// opened, or the node file is another one (replugged).
TEST_F(HidrawTreeTest, KeepsTheReadWriteDescriptorForTheSession) {
  addNode(2, "0003:00000C45:00007300", "usb-0000:00:14.0-1/input0", vendorFeatureDescriptor(8), true);
  addNode(3, "0003:00000C45:00007300", "usb-0000:00:14.0-2/input0", vendorFeatureDescriptor(8), true);
  const auto list = platform_->listInterfaces(HidInterfaceClass::Hid);
  ASSERT_EQ(list.size(), 2u);

  const HidHandle first = platform_->open(list[0].path, OpenMode::ReadWrite);
  ASSERT_NE(first, kInvalidHandle);
  platform_->close(first);
  EXPECT_TRUE(IsOpen(first)) << "kept for the next report";
  EXPECT_EQ(platform_->open(list[0].path, OpenMode::ReadWrite), first);
  platform_->close(first);
  platform_->endSession();
  EXPECT_FALSE(IsOpen(first));

  // Another device: the kept one is closed.
  const HidHandle a = platform_->open(list[0].path, OpenMode::ReadWrite);
  platform_->close(a);
  const HidHandle b = platform_->open(list[1].path, OpenMode::ReadWrite);
  ASSERT_NE(b, kInvalidHandle);
  struct stat held {
  }, node{};
  ASSERT_EQ(fstat(b, &held), 0);
  ASSERT_EQ(stat(devPath("hidraw3").c_str(), &node), 0);
  EXPECT_EQ(held.st_ino, node.st_ino);
  platform_->close(b);

  // Replugged at the same number: the node file is made anew.
  fs::remove(root_ / "dev/hidraw3");
  std::ofstream(root_ / "dev/hidraw3") << "";
  const HidHandle c = platform_->open(list[1].path, OpenMode::ReadWrite);
  ASSERT_NE(c, kInvalidHandle);
  ASSERT_EQ(fstat(c, &held), 0);
  ASSERT_EQ(stat(devPath("hidraw3").c_str(), &node), 0);
  EXPECT_EQ(held.st_ino, node.st_ino) << "the descriptor of the old node was handed out";
  platform_->close(c);
  platform_->endSession();

  // A query descriptor is never kept, and carries no reports.
  const HidHandle q = platform_->open(list[0].path, OpenMode::Query);
  ASSERT_NE(q, kInvalidHandle);
  const uint8_t report[9] = {};
  EXPECT_FALSE(platform_->setFeature(q, report));
  EXPECT_EQ(platform_->lastError(), EBADF);
  uint8_t answer[9] = {};
  EXPECT_LT(platform_->getFeature(q, 0, answer), 0);
  EXPECT_EQ(platform_->lastError(), EBADF);
  platform_->close(q);
  EXPECT_FALSE(IsOpen(q));
}

}  // namespace
