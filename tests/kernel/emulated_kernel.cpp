#include "emulated_kernel.h"

#include <linux/hid.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hid/hid_platform.h"

namespace zisp::test {

namespace {

// What the kernel (6.1) allows for one report and one descriptor.
constexpr int kHidMaxBufferSize = 16384;
constexpr unsigned kHidMaxDescriptorSize = HID_MAX_DESCRIPTOR_SIZE;
constexpr int kHidrawMajor = 243;

std::string Hex4(unsigned v, bool upper) {
  char s[8];
  std::snprintf(s, sizeof s, upper ? "%04X" : "%04x", v & 0xFFFF);
  return s;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  char s[4];
  for (uint8_t b : bytes) {
    std::snprintf(s, sizeof s, "%02x", b);
    out += s;
  }
  return out;
}

}  // namespace

struct EmulatedKernel::Node {
  int number = -1;
  UsbHidDevice usbDevice;
  std::vector<uint8_t> descriptor;
  std::vector<std::string> syspaths;  // parents first; removed last first
  UMockdevIoctlBase* handler = nullptr;
  bool gone = false;
  int transfers = 0;
  NodeCounters counters;
  // Devices that arrive when this one goes away.
  std::vector<std::pair<int, UsbHidDevice>> arrivals;
};

struct KernelCallbacks {
  static void connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedKernel*>(self)->connected(client);
  }
  struct Deferred {
    EmulatedKernel* kernel;
    UMockdevIoctlClient* client;
    int passes;
  };
  // See EmulatedKernel::ioctl: runs when the worker has nothing else to do.
  static gboolean deferredOpen(gpointer data) {
    auto* d = static_cast<Deferred*>(data);
    if (--d->passes > 0) return G_SOURCE_CONTINUE;
    d->kernel->decideOpen(d->client);
    return G_SOURCE_REMOVE;
  }
  static gboolean delayedAnswer(gpointer data) {
    auto* d = static_cast<Deferred*>(data);
    d->kernel->complete(d->client);
    return G_SOURCE_REMOVE;
  }
  static void freeDeferred(gpointer data) { delete static_cast<Deferred*>(data); }
  static gboolean ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedKernel*>(self)->ioctl(client);
    return TRUE;
  }
};

EmulatedKernel::EmulatedKernel(std::chrono::milliseconds firstOpenSleep) : firstOpenSleep_(firstOpenSleep) {
  bed_ = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  root_ = root;
  g_free(root);
  // Every test bed shows the same USB ports, and a run locks its device's
  // port: test cases that run at the same time keep their locks apart.
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
}

EmulatedKernel::~EmulatedKernel() {
  settle();
  for (auto& [client, info] : clients_) g_object_unref(client);
  for (UMockdevIoctlBase* handler : retired_) g_object_unref(handler);
  for (auto& [n, node] : nodes_) {
    if (node->handler) g_object_unref(node->handler);
  }
  // Removes the test bed's folder and ends its worker thread.
  g_object_unref(bed_);
}

bool EmulatedKernel::preloaded() {
  // umockdev_in_mock_environment() only tells whether a test bed exists; the
  // question here is whether the library that diverts /sys and /dev is in.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  }
  return false;
}

void EmulatedKernel::ensurePreloaded(char** argv) {
  if (preloaded() || std::getenv("ZISP_KERNEL_REEXEC")) return;
  std::string preload = "libumockdev-preload.so.0";
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("ZISP_KERNEL_REEXEC", "1", 1);
  execv("/proc/self/exe", argv);
}

std::string EmulatedKernel::usbPhys(const std::string& port) {
  return "usb-0000:00:14.0-" + port + "/input0";
}

void EmulatedKernel::addNode(int n, const UsbHidDevice& usbDevice) {
  auto node = std::make_unique<Node>();
  node->number = n;
  node->usbDevice = usbDevice;
  node->descriptor = hid::vendorFeatureDescriptor(usbDevice.featurePayload);

  const int seq = ++hidSequence_;
  char hidName[32];
  std::snprintf(hidName, sizeof hidName, "%04X:%04X:%04X.%04X", usbDevice.bus, usbDevice.vid, usbDevice.pid,
                seq);
  std::string text;
  std::string hidParent;
  std::string phys;
  if (usbDevice.bus == BUS_USB) {
    // /sys/devices/pci0000:00/0000:00:14.0/usb1/1-<port>/1-<port>:1.0/<hid>/hidraw/hidrawN
    const std::string usbDev = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + usbDevice.port;
    const std::string usbIf = usbDev + "/1-" + usbDevice.port + ":1.0";
    text += "P: " + usbDev + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    text += "E: PRODUCT=" + Hex4(usbDevice.vid, false) + "/" + Hex4(usbDevice.pid, false) + "/" +
            Hex4(usbDevice.version, false) + "\n";
    text +=
        "A: idVendor=" + Hex4(usbDevice.vid, false) + "\nA: idProduct=" + Hex4(usbDevice.pid, false) + "\n";
    text += "A: bcdDevice=" + Hex4(usbDevice.version, false) +
            "\nA: busnum=1\nA: devnum=" + std::to_string(seq + 1) + "\n";
    text += "A: product=" + usbDevice.name + "\n";
    if (!usbDevice.uniq.empty()) text += "A: serial=" + usbDevice.uniq + "\n";
    text += "\nP: " + usbIf +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: INTERFACE=3/0/0\n";
    text +=
        "A: bInterfaceClass=03\nA: bInterfaceSubClass=00\nA: bInterfaceProtocol=00\nA: "
        "bInterfaceNumber=00\n\n";
    node->syspaths = {usbDev, usbIf};
    hidParent = usbIf;
    phys = usbPhys(usbDevice.port);
  } else {
    // A Bluetooth HID device behind a USB adapter: its HID_PHYS names the
    // adapter's address, the same for every device paired with it.
    const std::string hci = "/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/bluetooth/hci0";
    const std::string conn = hci + "/hci0:" + std::to_string(255 + seq);
    text += "P: " + hci + "\nE: SUBSYSTEM=bluetooth\nE: DEVTYPE=host\n\n";
    text += "P: " + conn + "\nE: SUBSYSTEM=bluetooth\nE: DEVTYPE=link\n\n";
    node->syspaths = {conn};
    hidParent = conn;
    phys = "00:1a:7d:da:71:13";
  }
  const std::string hidDev = hidParent + "/" + hidName;
  char hidId[48];
  std::snprintf(hidId, sizeof hidId, "%04X:%08X:%08X", usbDevice.bus, usbDevice.vid, usbDevice.pid);
  text += "P: " + hidDev + "\nE: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
  text +=
      std::string("E: HID_ID=") + hidId + "\nE: HID_NAME=" + usbDevice.name + "\nE: HID_PHYS=" + phys + "\n";
  text += "E: HID_UNIQ=" + usbDevice.uniq + "\n";
  char modalias[64];
  std::snprintf(modalias, sizeof modalias, "hid:b%04Xg0001v%08Xp%08X", usbDevice.bus, usbDevice.vid,
                usbDevice.pid);
  text += std::string("E: MODALIAS=") + modalias + "\n";
  text += "H: report_descriptor=" + HexBytes(node->descriptor) + "\n\n";
  const std::string hidraw = hidDev + "/hidraw/hidraw" + std::to_string(n);
  text += "P: " + hidraw + "\nN: hidraw" + std::to_string(n) + "=00\nE: SUBSYSTEM=hidraw\n";
  text += "E: DEVNAME=/dev/hidraw" + std::to_string(n) + "\nE: MAJOR=" + std::to_string(kHidrawMajor) +
          "\nE: MINOR=" + std::to_string(n) + "\n";
  text += "A: dev=" + std::to_string(kHidrawMajor) + ":" + std::to_string(n) + "\n";
  text += std::string("L: device=../../../") + hidName + "\n\n";
  node->syspaths.push_back(hidDev);
  node->syspaths.push_back(hidraw);

  const std::string devnode = "/dev/hidraw" + std::to_string(n);
  std::error_code ec;
  // A node number that served an unplugged device is free again.
  if (auto old = nodes_.find(n); old != nodes_.end()) {
    umockdev_testbed_detach_ioctl(bed_, devnode.c_str(), nullptr);
    std::filesystem::remove(root_ + devnode, ec);
  }
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(bed_, text.c_str(), &error)) {
    std::fprintf(stderr, "emulated kernel: %s\n", error->message);
    g_error_free(error);
    std::abort();
  }
  ::chmod((root_ + devnode).c_str(), usbDevice.devMode);

  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "client-connected", G_CALLBACK(KernelCallbacks::connected), this);
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(KernelCallbacks::ioctl), this);
  if (!umockdev_testbed_attach_ioctl(bed_, devnode.c_str(), node->handler, &error)) {
    std::fprintf(stderr, "emulated kernel: %s\n", error->message);
    g_error_free(error);
    std::abort();
  }
  if (auto old = nodes_.find(n); old != nodes_.end()) {
    retired_.push_back(old->second->handler);
    old->second->handler = nullptr;
    replaced_.push_back(std::move(old->second));
  }
  nodes_[n] = std::move(node);
}

int EmulatedKernel::plug(const UsbHidDevice& usbDevice, int node) {
  std::lock_guard<std::mutex> lock(lock_);
  if (node < 0) {
    node = 0;
    while (nodes_.count(node) && !nodes_[node]->gone) ++node;
  }
  addNode(node, usbDevice);
  return node;
}

void EmulatedKernel::goAway(Node& node) {
  if (node.gone) return;
  node.gone = true;
  for (auto it = node.syspaths.rbegin(); it != node.syspaths.rend(); ++it) {
    umockdev_testbed_remove_device(bed_, ("/sys" + *it).c_str());
  }
  // A path missing from the test bed falls through to the real /dev; a
  // dangling link keeps the unplugged node missing.
  const std::string devnode = root_ + "/dev/hidraw" + std::to_string(node.number);
  std::error_code ec;
  std::filesystem::remove(devnode, ec);
  std::filesystem::create_symlink("/nonexistent/unplugged", devnode, ec);
}

void EmulatedKernel::unplug(int node) {
  std::lock_guard<std::mutex> lock(lock_);
  if (auto it = nodes_.find(node); it != nodes_.end()) goAway(*it->second);
}

void EmulatedKernel::onUnplug(int node, std::vector<std::pair<int, UsbHidDevice>> arrivals) {
  std::lock_guard<std::mutex> lock(lock_);
  if (auto it = nodes_.find(node); it != nodes_.end()) it->second->arrivals = std::move(arrivals);
}

NodeCounters EmulatedKernel::counters(int node) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = nodes_.find(node);
  return it == nodes_.end() ? NodeCounters{} : it->second->counters;
}

NodeCounters EmulatedKernel::totals() const {
  std::lock_guard<std::mutex> lock(lock_);
  NodeCounters t;
  for (const auto& [n, node] : nodes_) {
    t.opens += node->counters.opens;
    t.firstOpens += node->counters.firstOpens;
    t.sets += node->counters.sets;
    t.gets += node->counters.gets;
    t.otherIoctls += node->counters.otherIoctls;
  }
  return t;
}

bool EmulatedKernel::settle() {
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      sweepClosed();
      bool open = false;
      for (const auto& [client, info] : clients_) open = open || info.active;
      if (!open) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void EmulatedKernel::connected(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  int n = -1;
  std::sscanf(umockdev_ioctl_client_get_devnode(client), "/dev/hidraw%d", &n);
  auto it = nodes_.find(n);
  if (it == nodes_.end()) return;
  Client c;
  c.node = it->second.get();
  clients_[client] = c;
  g_object_ref(client);
}

void EmulatedKernel::sweepClosed() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (umockdev_ioctl_client_get_connected(it->first)) {
      ++it;
      continue;
    }
    g_object_unref(it->first);
    it = clients_.erase(it);
  }
}

void EmulatedKernel::ioctl(UMockdevIoctlClient* client) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = clients_.find(client);
    if (it != clients_.end() && !it->second.active) {
      // This umockdev also connects for an open() that then fails (EACCES,
      // ENOENT) and never lets go of that connection: a descriptor counts
      // as opened from its first request on.
      it->second.active = true;
      ++it->second.node->counters.opens;
      // hidraw_open powers the device up and calls hid_hw_open only for the
      // first opener; usbhid_open then starts the interrupt-in polling and
      // sleeps 50 ms. Whether another opener exists is decided once the
      // worker has seen every close that happened before this open (this
      // umockdev reports a close only through the client's state, and only
      // after the worker handled the end of its connection), and the sleep
      // is charged to the first request, as the emulation cannot hold the
      // open() call itself.
      auto* d = new KernelCallbacks::Deferred{this, client, 4};
      GSource* idle = g_idle_source_new();
      g_source_set_priority(idle, G_PRIORITY_LOW);
      g_source_set_callback(idle, KernelCallbacks::deferredOpen, d, KernelCallbacks::freeDeferred);
      g_source_attach(idle, g_main_context_get_thread_default());
      g_source_unref(idle);
      return;
    }
  }
  complete(client);
}

void EmulatedKernel::decideOpen(UMockdevIoctlClient* client) {
  bool sleep = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    sweepClosed();
    auto it = clients_.find(client);
    if (it != clients_.end()) {
      bool other = false;
      for (const auto& [c, info] : clients_) {
        other = other || (c != client && info.active && info.node == it->second.node);
      }
      if (!other) {
        ++it->second.node->counters.firstOpens;
        sleep = firstOpenSleep_.count() > 0;
      }
    }
  }
  if (!sleep) {
    complete(client);
    return;
  }
  GSource* timer = g_timeout_source_new(static_cast<guint>(firstOpenSleep_.count()));
  g_source_set_callback(timer, KernelCallbacks::delayedAnswer, new KernelCallbacks::Deferred{this, client, 0},
                        KernelCallbacks::freeDeferred);
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
}

void EmulatedKernel::complete(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = clients_.find(client);
  int error = ENODEV;
  long result = -1;
  if (it != clients_.end())
    result = answer(*it->second.node, umockdev_ioctl_client_get_request(client), client, error);
  umockdev_ioctl_client_complete(client, result, result < 0 ? error : 0);
}

long EmulatedKernel::answer(Node& node, unsigned long request, UMockdevIoctlClient* client, int& error) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The resolved user memory is written back when the ioctl completes, so it
  // must live until then: the caller completes right after this returns.
  struct Resolved {
    UMockdevIoctlData* data = nullptr;
    ~Resolved() {
      if (data) g_object_unref(data);
    }
  } user;
  const auto resolve = [&](size_t size) -> uint8_t* {
    user.data = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    return user.data ? user.data->data : nullptr;
  };
  const auto fail = [&](int e) {
    error = e;
    return -1L;
  };

  // hidraw_ioctl: a device that went away answers nothing else.
  if (node.gone) return fail(ENODEV);
  const Node& n = node;
  switch (request) {
    case HIDIOCGRDESCSIZE: {
      ++node.counters.otherIoctls;
      uint8_t* p = resolve(sizeof(int));
      if (!p) return fail(EFAULT);
      const int size = static_cast<int>(n.descriptor.size());
      std::memcpy(p, &size, sizeof size);
      return 0;
    }
    case HIDIOCGRDESC: {
      ++node.counters.otherIoctls;
      uint8_t* p = resolve(sizeof(hidraw_report_descriptor));
      if (!p) return fail(EFAULT);
      uint32_t len = 0;
      std::memcpy(&len, p, sizeof len);
      if (len > kHidMaxDescriptorSize - 1) return fail(EINVAL);
      const size_t copy = std::min<size_t>(len, n.descriptor.size());
      std::memcpy(p + offsetof(hidraw_report_descriptor, value), n.descriptor.data(), copy);
      return 0;
    }
    case HIDIOCGRAWINFO: {
      ++node.counters.otherIoctls;
      uint8_t* p = resolve(sizeof(hidraw_devinfo));
      if (!p) return fail(EFAULT);
      hidraw_devinfo info{};
      info.bustype = static_cast<uint32_t>(n.usbDevice.bus);
      info.vendor = static_cast<int16_t>(n.usbDevice.vid);
      info.product = static_cast<int16_t>(n.usbDevice.pid);
      std::memcpy(p, &info, sizeof info);
      return 0;
    }
    default: break;
  }
  if (_IOC_TYPE(request) != 'H') {
    ++node.counters.otherIoctls;
    return fail(EINVAL);
  }
  const bool set = _IOC_NR(request) == _IOC_NR(HIDIOCSFEATURE(0));
  const bool get = _IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0));
  if (!set && !get) {
    ++node.counters.otherIoctls;
    return fail(_IOC_DIR(request) != _IOC_READ ? EINVAL : ENOTTY);
  }
  const int len = static_cast<int>(_IOC_SIZE(request));
  (set ? node.counters.sets : node.counters.gets) += 1;
  // hidraw_send_report / hidraw_get_report refuse these before any transfer.
  if (len > kHidMaxBufferSize || len < 2) return fail(EINVAL);
  uint8_t* buf = resolve(static_cast<size_t>(len));
  if (!buf) return fail(EFAULT);

  const int transfer = ++node.transfers;
  const KernelFaults& f = n.usbDevice.faults;
  long result = -1;
  if (f.stallAt == transfer) {
    error = EPIPE;  // usb_control_msg: the device stalled the control request
  } else if (set) {
    // usbhid_set_raw_report: report ID 0 is not sent, and counted back in.
    if (n.usbDevice.device->setFeature(std::span<const uint8_t>(buf, static_cast<size_t>(len)))) {
      result = len;
    } else {
      error = EPIPE;
    }
  } else if (f.zeroLengthAt == node.counters.gets) {
    // A zero-length answer: usbhid counts the report ID only when ret > 0,
    // and nothing is copied back.
    result = 0;
  } else {
    // usbhid_get_raw_report: byte 0 keeps the report number, the payload
    // follows it; the device may answer fewer bytes than asked for.
    std::vector<uint8_t> answer(static_cast<size_t>(len));
    answer[0] = buf[0];
    int got = n.usbDevice.device->getFeature(buf[0], answer);
    if (got < 0) {
      error = EPIPE;
    } else {
      if (f.shortAnswerAt == node.counters.gets) got = std::min(got, 1 + f.shortAnswerBytes);
      std::memcpy(buf, answer.data(), static_cast<size_t>(got));
      result = got;
    }
  }
  if (f.unplugAfter != 0 && transfer >= f.unplugAfter) {
    goAway(node);
    // Another device may take this node's number: this node then lives on
    // for the descriptors still open on it, and answers them ENODEV.
    const auto arrivals = std::move(node.arrivals);
    for (const auto& [number, usbDevice] : arrivals) addNode(number, usbDevice);
  }
  return result;
}

}  // namespace zisp::test
