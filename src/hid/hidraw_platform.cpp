// The Linux platform: one hidraw node per HID interface of a USB device.
//
// Path text: "/dev/hidrawN#VID_vvvv&PID_pppp#<phys>#hidraw", where <phys> is
// the kernel's physical location of the interface (HID_PHYS, for USB e.g.
// "usb-0000:00:14.0-1.2/input0"). The serial rule of the link picks <phys>
// out of it: two identical devices differ by the port they sit on, even when
// they carry no USB serial number or the same one.
//
// Listing opens nothing: ids, bus, version and report descriptor come from
// sysfs. Only USB nodes are listed. The first open of a USB HID node makes
// usbhid start its interrupt polling and sleep 50 ms, so the descriptor of
// the last node opened for reading and writing is kept after close() and
// handed out again by the next open of the same path, as long as the node
// is still the one it was opened on (see sameNodeStill).
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"

namespace zisp::hid {
namespace {

namespace fs = std::filesystem;

// errno of this thread's last failed call (lastError()).
thread_local int t_lastError = 0;

bool fail(int error) {
  t_lastError = error;
  return false;
}

struct SysInfo {
  bool idsKnown = false;
  unsigned bus = 0;
  uint16_t vid = 0, pid = 0;
  std::string phys;
  std::string uniq;  // HID_UNIQ: the USB serial number string usbhid copied
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

SysInfo readSysInfo(const fs::path& sysClass, const std::string& node) {
  SysInfo info;
  std::istringstream uevent(readFile(sysClass / node / "device/uevent"));
  for (std::string line; std::getline(uevent, line);) {
    unsigned bus = 0, vid = 0, pid = 0;
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vid, &pid) == 3) {
      info.idsKnown = vid <= 0xFFFF && pid <= 0xFFFF;
      info.bus = bus;
      info.vid = static_cast<uint16_t>(vid);
      info.pid = static_cast<uint16_t>(pid);
    } else if (line.rfind("HID_PHYS=", 0) == 0) {
      info.phys = line.substr(9);
    } else if (line.rfind("HID_UNIQ=", 0) == 0) {
      info.uniq = line.substr(9);
    }
  }
  // The path text uses '#' as separator and must stay one word.
  for (char& c : info.phys) {
    if (c == '#' || c <= ' ' || c > '~') c = '_';
  }
  if (info.phys.empty()) info.phys = node;
  return info;
}

uint16_t readVersion(const fs::path& sysClass, const std::string& node) {
  // bcdDevice of the USB device: hidrawN/device is the HID device, its parent
  // the USB interface, the grandparent the USB device.
  std::error_code ec;
  const fs::path hidDevice = fs::canonical(sysClass / node / "device", ec);
  if (ec) return 0;
  unsigned v = 0;
  if (std::sscanf(readFile(hidDevice.parent_path().parent_path() / "bcdDevice").c_str(), "%x", &v) != 1) {
    return 0;
  }
  return static_cast<uint16_t>(v);
}

std::vector<uint8_t> readDescriptor(const fs::path& sysClass, const std::string& node) {
  const std::string raw = readFile(sysClass / node / "device/report_descriptor");
  if (raw.size() > HID_MAX_DESCRIPTOR_SIZE) return {};
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

bool classMatches(HidInterfaceClass cls, const std::vector<uint8_t>& descriptor) {
  if (cls == HidInterfaceClass::Hid) return true;
  const auto info = parseReportDescriptor(descriptor);
  if (!info || info->usagePage != 0x01) return false;
  return info->usage == (cls == HidInterfaceClass::Mouse ? 0x02 : 0x06);
}

// "hidraw12" -> 12, anything else -> -1.
int nodeNumber(const std::string& name) {
  if (name.rfind("hidraw", 0) != 0 || name.size() == 6 || name.size() > 12) return -1;
  int n = 0;
  for (size_t i = 6; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Errors after which a descriptor never works again: the device went away
// (unplugged, reset, or its driver let go) or the USB link to it failed.
bool deviceLost(int error) { return error == ENODEV || error == EIO || error == ESHUTDOWN; }

class HidrawPlatform : public HidPlatform {
 public:
  HidrawPlatform(fs::path sysClass, std::string devDir)
      : sysClass_(std::move(sysClass)), devDir_(std::move(devDir)) {}
  ~HidrawPlatform() override { endSession(); }

  std::shared_ptr<HidPlatform> openAnother() const override {
    return std::make_shared<HidrawPlatform>(sysClass_, devDir_);
  }

  // Bluetooth, I2C and virtual (uhid) HID nodes are not listed: the boot
  // loaders this tool programs are USB devices, and a node of another bus
  // with the same ids is something else (HID_PHYS of a Bluetooth device
  // names the local adapter, shared by every device paired with it).
  std::vector<HidInterfaceEntry> listInterfaces(HidInterfaceClass cls) override {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sysClass_, ec)) {
      const std::string name = e.path().filename().string();
      if (const int n = nodeNumber(name); n >= 0) nodes.emplace_back(n, name);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<HidInterfaceEntry> out;
    for (const auto& [n, name] : nodes) {
      const SysInfo info = readSysInfo(sysClass_, name);
      if (!info.idsKnown || info.bus != BUS_USB) continue;
      std::vector<uint8_t> descriptor = readDescriptor(sysClass_, name);
      if (!classMatches(cls, descriptor)) continue;
      HidInterfaceEntry entry{makePath(name, info), true, info.vid, info.pid};
      entry.described = !descriptor.empty();
      entry.version = readVersion(sysClass_, name);
      entry.descriptor = std::move(descriptor);
      out.push_back(std::move(entry));
    }
    return out;
  }

  HidHandle open(const std::string& path, OpenMode mode) override {
    // Only our own path form is opened, and only when the node still sits at
    // the location the path names (nodes are renumbered on replug).
    const std::string node = currentNode(path);
    if (node.empty()) {
      fail(ENOENT);
      return kInvalidHandle;
    }
    const std::string devNode = devDir_ + "/" + node;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (kept_ >= 0 && keptPath_ == path && mode == OpenMode::ReadWrite && sameNodeStill(kept_, devNode)) {
        const int fd = kept_;
        kept_ = -1;
        handles_[fd] = {node, path, mode, false};
        return fd;
      }
      dropKeptLocked();  // another device, another mode or a stale node
    }
    const int fd = ::open(devNode.c_str(), (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      fail(errno);
      return kInvalidHandle;
    }
    std::lock_guard<std::mutex> lock(lock_);
    handles_[fd] = {node, path, mode, false};
    return fd;
  }

  std::string usbSerialNumber(const std::string& path) const override {
    const std::string node = currentNode(path);
    std::string serial = node.empty() ? std::string() : readSysInfo(sysClass_, node).uniq;
    // A device's own text: kept printable, so that no record or line of
    // output can be broken by it.
    for (char& c : serial) {
      if (c < ' ' || c > '~') c = '_';
    }
    return serial;
  }

  // The node's permissions answer without opening it (an open wakes a USB
  // HID device and, for a boot loader, costs its driver's start-up delay).
  // Only a refusal for lack of rights counts; a node that went away is not
  // one this user is denied. Reading alone is no use: the kernel lets a
  // read-only descriptor send feature reports, but this platform does not.
  bool mayOpen(const std::string& path) override {
    const size_t hash = path.find('#');
    if (hash == std::string::npos) return true;
    if (::access(path.substr(0, hash).c_str(), R_OK | W_OK) == 0) return true;
    const int error = errno;
    if (error != EACCES && error != EPERM) return true;
    return fail(error);
  }

  bool attributes(HidHandle handle, HidAttributes& out) override {
    hidraw_devinfo info{};
    if (ioctl(handle, HIDIOCGRAWINFO, &info) < 0) return failed(handle, errno);
    std::string node;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = handles_.find(handle);
      if (it != handles_.end()) node = it->second.node;
    }
    out = {static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product),
           node.empty() ? uint16_t{0} : readVersion(sysClass_, node)};
    return true;
  }

  bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) override {
    int size = 0;
    if (ioctl(handle, HIDIOCGRDESCSIZE, &size) < 0) return failed(handle, errno);
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return fail(EINVAL);
    hidraw_report_descriptor desc{};
    desc.size = static_cast<uint32_t>(size);
    if (ioctl(handle, HIDIOCGRDESC, &desc) < 0) return failed(handle, errno);
    out.assign(desc.value, desc.value + size);
    return true;
  }

  bool setFeature(HidHandle handle, std::span<const uint8_t> report) override {
    if (report.empty()) return fail(EINVAL);
    if (!mayTransfer(handle)) return fail(EBADF);
    std::vector<uint8_t> buf(report.begin(), report.end());  // the ioctl takes a mutable buffer
    if (ioctl(handle, HIDIOCSFEATURE(buf.size()), buf.data()) < 0) return failed(handle, errno);
    return true;
  }

  int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) override {
    if (out.empty() || !mayTransfer(handle)) {
      fail(out.empty() ? EINVAL : EBADF);
      return -1;
    }
    out[0] = reportId;
    const int n = ioctl(handle, HIDIOCGFEATURE(out.size()), out.data());
    if (n < 0) {
      failed(handle, errno);
      return -1;
    }
    return n;
  }

  // A read/write descriptor in good order stays open for the next open of
  // its path; every other one is closed.
  void close(HidHandle handle) override {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;  // not one of ours: nothing to close
    const bool keep = it->second.mode == OpenMode::ReadWrite && !it->second.lost && kept_ < 0;
    std::string path = std::move(it->second.path);
    handles_.erase(it);
    if (keep) {
      kept_ = handle;
      keptPath_ = std::move(path);
    } else {
      ::close(handle);
    }
  }

  int lastError() const override { return t_lastError; }

  void endSession() override {
    std::lock_guard<std::mutex> lock(lock_);
    dropKeptLocked();
  }

 private:
  struct Open {
    std::string node;
    std::string path;
    OpenMode mode;
    bool lost;  // the device went away under it: never kept
  };

  // The kernel does not check the file mode for the feature ioctls; a query
  // descriptor refuses them here, as the other platforms do.
  bool mayTransfer(HidHandle handle) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = handles_.find(handle);
    return it == handles_.end() || it->second.mode == OpenMode::ReadWrite;
  }

  bool failed(HidHandle handle, int error) {
    if (deviceLost(error)) {
      std::lock_guard<std::mutex> lock(lock_);
      if (auto it = handles_.find(handle); it != handles_.end()) it->second.lost = true;
    }
    return fail(error);
  }

  // Whether a kept descriptor still belongs to the node now at devNode. The
  // path was checked against sysfs (same ids, same physical location) before;
  // here the node file itself must be the one the descriptor was opened on:
  // on replug the node is removed and made anew, so a new file (another
  // inode) means another device, even at the same number. A device that
  // went away while the same file stays answers ENODEV on the old
  // descriptor, which drops it (deviceLost).
  static bool sameNodeStill(int fd, const std::string& devNode) {
    struct stat held {
    }, now{};
    if (::fstat(fd, &held) != 0 || ::stat(devNode.c_str(), &now) != 0) return false;
    return held.st_dev == now.st_dev && held.st_ino == now.st_ino;
  }

  void dropKeptLocked() {
    if (kept_ >= 0) ::close(kept_);
    kept_ = -1;
    keptPath_.clear();
  }

  // The hidraw node of a path of our form whose node still sits at the
  // location the path names; empty otherwise.
  std::string currentNode(const std::string& path) const {
    const size_t hash = path.find('#');
    const std::string prefix = devDir_ + "/";
    if (hash == std::string::npos || hash < prefix.size() || path.rfind(prefix, 0) != 0) return {};
    std::string node = path.substr(prefix.size(), hash - prefix.size());
    if (nodeNumber(node) < 0) return {};
    const SysInfo info = readSysInfo(sysClass_, node);
    if (info.bus != BUS_USB || makePath(node, info) != path) return {};
    return node;
  }

  std::string makePath(const std::string& node, const SysInfo& info) const {
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", info.vid, info.pid);
    return devDir_ + "/" + node + "#" + ids + "#" + info.phys + "#hidraw";
  }

  const fs::path sysClass_;
  const std::string devDir_;
  std::mutex lock_;
  std::map<int, Open> handles_;
  int kept_ = -1;  // the descriptor kept between two opens of keptPath_
  std::string keptPath_;
};

}  // namespace

std::shared_ptr<HidPlatform> makeHidrawPlatform() { return makeHidrawPlatform("/sys/class/hidraw", "/dev"); }

std::shared_ptr<HidPlatform> makeHidrawPlatform(const std::string& sysClassDir, const std::string& devDir) {
  return std::make_shared<HidrawPlatform>(sysClassDir, devDir);
}

}  // namespace zisp::hid
