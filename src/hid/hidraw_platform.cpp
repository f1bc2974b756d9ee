// The Linux platform: one hidraw node per HID interface.
//
// Path text: "/dev/hidrawN#VID_vvvv&PID_pppp#<phys>#hidraw", where <phys> is
// the kernel's physical location of the interface (HID_PHYS, for USB e.g.
// "usb-0000:00:14.0-1.2/input0"). The serial rule of the link picks <phys>
// out of it: two identical devices differ by the port they sit on, even when
// they carry no USB serial number or the same one.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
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

struct SysInfo {
  bool idsKnown = false;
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

bool classMatches(HidInterfaceClass cls, const fs::path& sysClass, const std::string& node) {
  if (cls == HidInterfaceClass::Hid) return true;
  const std::string raw = readFile(sysClass / node / "device/report_descriptor");
  const auto info = parseReportDescriptor(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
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

class HidrawPlatform : public HidPlatform {
 public:
  HidrawPlatform(fs::path sysClass, std::string devDir) : sysClass_(std::move(sysClass)), devDir_(std::move(devDir)) {}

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
      if (!classMatches(cls, sysClass_, name)) continue;
      const SysInfo info = readSysInfo(sysClass_, name);
      out.push_back({makePath(name, info), info.idsKnown, info.vid, info.pid});
    }
    return out;
  }

  HidHandle open(const std::string& path, OpenMode mode) override {
    // Only our own path form is opened, and only when the node still sits at
    // the location the path names (nodes are renumbered on replug).
    const std::string node = currentNode(path);
    if (node.empty()) return kInvalidHandle;
    const std::string prefix = devDir_ + "/";
    const int fd = ::open((prefix + node).c_str(), (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(lock_);
    nodes_[fd] = node;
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
  // one this user is denied.
  bool mayOpen(const std::string& path) override {
    const size_t hash = path.find('#');
    if (hash == std::string::npos) return true;
    if (::access(path.substr(0, hash).c_str(), R_OK | W_OK) == 0) return true;
    return errno != EACCES && errno != EPERM;
  }

  bool attributes(HidHandle handle, HidAttributes& out) override {
    hidraw_devinfo info{};
    if (ioctl(handle, HIDIOCGRAWINFO, &info) < 0) return false;
    std::string node;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = nodes_.find(handle);
      if (it != nodes_.end()) node = it->second;
    }
    out = {static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product),
           node.empty() ? uint16_t{0} : readVersion(sysClass_, node)};
    return true;
  }

  bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) override {
    int size = 0;
    if (ioctl(handle, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
      return false;
    }
    hidraw_report_descriptor desc{};
    desc.size = static_cast<uint32_t>(size);
    if (ioctl(handle, HIDIOCGRDESC, &desc) < 0) return false;
    out.assign(desc.value, desc.value + size);
    return true;
  }

  bool setFeature(HidHandle handle, std::span<const uint8_t> report) override {
    if (report.empty()) return false;
    std::vector<uint8_t> buf(report.begin(), report.end());  // the ioctl takes a mutable buffer
    return ioctl(handle, HIDIOCSFEATURE(buf.size()), buf.data()) >= 0;
  }

  int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) override {
    if (out.empty()) return -1;
    out[0] = reportId;
    const int n = ioctl(handle, HIDIOCGFEATURE(out.size()), out.data());
    return n < 0 ? -1 : n;
  }

  void close(HidHandle handle) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      nodes_.erase(handle);
    }
    ::close(handle);
  }

 private:
  // The hidraw node of a path of our form whose node still sits at the
  // location the path names; empty otherwise.
  std::string currentNode(const std::string& path) const {
    const size_t hash = path.find('#');
    const std::string prefix = devDir_ + "/";
    if (hash == std::string::npos || hash < prefix.size() || path.rfind(prefix, 0) != 0) return {};
    std::string node = path.substr(prefix.size(), hash - prefix.size());
    if (nodeNumber(node) < 0 || makePath(node, readSysInfo(sysClass_, node)) != path) return {};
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
  std::map<int, std::string> nodes_;
};

}  // namespace

std::shared_ptr<HidPlatform> makeHidrawPlatform() { return makeHidrawPlatform("/sys/class/hidraw", "/dev"); }

std::shared_ptr<HidPlatform> makeHidrawPlatform(const std::string& sysClassDir, const std::string& devDir) {
  return std::make_shared<HidrawPlatform>(sysClassDir, devDir);
}

}  // namespace zisp::hid
