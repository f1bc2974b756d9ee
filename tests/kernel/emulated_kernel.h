#pragma once
// An emulated Linux kernel for the hidraw backend: a umockdev test bed with a
// kernel-shaped sysfs tree per plugged device (USB device, its interface, the
// HID device, hidraw/hidrawN) and a /dev/hidrawN node whose ioctls are
// answered here, as drivers/hid/hidraw.c and usbhid answer them, from a
// simulated device (the boot-loader model).
//
// The process that owns an EmulatedKernel must run under the umockdev preload
// library, and so must every program that is to see it: children inherit the
// preload and UMOCKDEV_DIR through the environment, so zantrel-isp-cli started
// from a test talks to these nodes with its real hidraw platform.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bootloader_model.h"
#include "sim/virtual_hid_device.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace zisp::test {

// What the kernel does to the Nth transfer (feature ioctl) of a node, counted
// from 1 over the node's life. 0 switches a fault off.
struct KernelFaults {
  int shortAnswerAt = 0;  // that get-feature is answered with shortAnswerBytes payload bytes
  int shortAnswerBytes = 2;
  int zeroLengthAt = 0;  // that get-feature is answered with a zero-length packet: ioctl returns 0
  int stallAt = 0;       // that transfer ends in a stall: -1, errno EPIPE
  int unplugAfter = 0;   // after that many transfers the device is gone (see EmulatedKernel::unplug)
};

// One USB HID interface as the kernel sees it.
struct UsbHidDevice {
  std::shared_ptr<sim::VirtualHidDevice> device;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t version = 0x0100;  // bcdDevice
  int featurePayload = 8;     // feature report payload bytes of the descriptor
  int bus = 3;                // BUS_USB; 5 = BUS_BLUETOOTH (no USB parent, phys names the adapter)
  std::string port = "1";     // USB port path below root hub 1, e.g. "1.2"
  std::string uniq;           // HID_UNIQ (USB serial number)
  std::string name = "Zantrel USB ISP";
  // The /dev node's mode; 0444 refuses a read/write open to a process
  // without CAP_DAC_OVERRIDE (see CliRun::dropDacOverride).
  unsigned devMode = 0666;
  KernelFaults faults;
};

// A simulated boot loader as the USB device it is: its ids and report size,
// plugged in at the port.
inline UsbHidDevice UsbDeviceOf(std::shared_ptr<sim::BootloaderModel> model, std::string port = "1.2") {
  UsbHidDevice usbDevice;
  usbDevice.vid = model->vid();
  usbDevice.pid = model->pid();
  usbDevice.featurePayload = model->payloadLength();
  usbDevice.port = std::move(port);
  usbDevice.device = std::move(model);
  return usbDevice;
}

struct NodeCounters {
  int opens = 0;        // descriptors of /dev/hidrawN that made requests
  int firstOpens = 0;   // opens that found no other opener: usbhid_open ran and slept
  int sets = 0;         // HIDIOCSFEATURE calls
  int gets = 0;         // HIDIOCGFEATURE calls
  int otherIoctls = 0;  // HIDIOCGRAWINFO, HIDIOCGRDESCSIZE, HIDIOCGRDESC and unknown ones
};

class EmulatedKernel {
 public:
  // firstOpenSleep: what usbhid_open's msleep(50) costs here; tests keep it
  // short or zero, the benchmark uses the kernel's 50 ms.
  explicit EmulatedKernel(std::chrono::milliseconds firstOpenSleep = std::chrono::milliseconds(0));
  ~EmulatedKernel();
  EmulatedKernel(const EmulatedKernel&) = delete;
  EmulatedKernel& operator=(const EmulatedKernel&) = delete;

  // True when the preload library is active in this process.
  static bool preloaded();
  // Runs the program again under the preload library unless it already runs
  // under it (for running a test or bench binary by hand). Returns only when
  // the preload is active or cannot be had.
  static void ensurePreloaded(char** argv);

  // Plugs a device in as hidrawN; N is the lowest free number unless given.
  // Returns N.
  int plug(const UsbHidDevice& usbDevice, int node = -1);
  // The device goes away: its sysfs entries and /dev node disappear, every
  // open descriptor of it answers ENODEV from now on.
  void unplug(int node);
  // When the device of `node` goes away (usbDevice.faults.unplugAfter), the
  // devices given here arrive at once, each at its node number: the same
  // chip renumbered at the same USB port (a replugged chip starts afresh, so
  // it gets a fresh device model), or another device that takes the freed
  // number.
  void onUnplug(int node, std::vector<std::pair<int, UsbHidDevice>> arrivals);

  NodeCounters counters(int node) const;
  NodeCounters totals() const;
  // Waits (at most a second) until every descriptor that made requests is closed
  // and seen closed: call after a child program ended, before reading counts.
  bool settle();

  // The physical location text (HID_PHYS) of a USB usbDevice, as the link shows it.
  static std::string usbPhys(const std::string& port);

 private:
  struct Node;
  struct Client {
    Node* node = nullptr;  // the device the descriptor was opened on, even after its number went to another
    bool active = false;   // made a request (see ioctl())
  };
  friend struct KernelCallbacks;

  // Called on the test bed's worker thread.
  void connected(UMockdevIoctlClient* client);
  void ioctl(UMockdevIoctlClient* client);
  void decideOpen(UMockdevIoctlClient* client);
  void complete(UMockdevIoctlClient* client);
  // Forgets the clients whose descriptor was closed. Under lock_.
  void sweepClosed();
  // Answers one ioctl of a node: the return value, and errno when it is -1.
  long answer(Node& node, unsigned long request, UMockdevIoctlClient* client, int& error);
  void goAway(Node& node);
  void addNode(int n, const UsbHidDevice& usbDevice);

  UMockdevTestbed* bed_ = nullptr;
  // Handlers of nodes whose number went to another device; a handler may be
  // replaced from within its own signal, so they live as long as the bed.
  std::vector<UMockdevIoctlBase*> retired_;
  std::vector<std::unique_ptr<Node>> replaced_;
  std::string root_;
  const std::chrono::milliseconds firstOpenSleep_;
  mutable std::mutex lock_;
  std::map<int, std::unique_ptr<Node>> nodes_;
  std::map<UMockdevIoctlClient*, Client> clients_;
  int hidSequence_ = 0;
};

}  // namespace zisp::test
