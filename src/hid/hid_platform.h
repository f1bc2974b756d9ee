#pragma once
// The seam between the device link's logic and the operating system. The link
// lists the interfaces of a class, reads the attributes and report descriptor
// of those whose ids match (from the listing where the platform can describe
// an interface without opening it, else by opening it), and opens the current
// device around every single report. A platform may keep the device open
// across the reports of a session (hidraw does: see endSession).
// Implementations: Linux hidraw, the virtual HID bus client and an in-process
// fake for unit tests.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zisp::hid {

// The three interface classes the link tries in turn. hidraw and the virtual
// bus list every HID interface under Hid and the subsets whose top-level
// collection is a mouse or a keyboard under Mouse and Keyboard.
enum class HidInterfaceClass { Hid, Mouse, Keyboard };

enum class OpenMode { ReadWrite, Query };

// One listed interface. The IDs are filled when the platform knows them
// without opening the device (sysfs, the bus listing); the link opens no
// interface whose known ids differ from the ones it looks for. `described`:
// the version and the report descriptor are known as well (hidraw reads them
// from sysfs), so the link records the interface without opening it.
struct HidInterfaceEntry {
  std::string path;
  bool idsKnown = false;
  uint16_t vid = 0;
  uint16_t pid = 0;
  bool described = false;
  uint16_t version = 0;
  std::vector<uint8_t> descriptor = {};
};

struct HidAttributes {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t version = 0;
};

using HidHandle = int;
constexpr HidHandle kInvalidHandle = -1;

// An operation added here is also passed on by the recording decorator
// (link_recording.cpp), which wraps the real platform when ZISP_RECORD is set.
class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // Present interfaces of a class, in a stable enumeration order.
  virtual std::vector<HidInterfaceEntry> listInterfaces(HidInterfaceClass cls) = 0;

  // kInvalidHandle when the interface cannot be opened in that mode.
  virtual HidHandle open(const std::string& path, OpenMode mode) = 0;
  virtual bool attributes(HidHandle handle, HidAttributes& out) = 0;
  virtual bool reportDescriptor(HidHandle handle, std::vector<uint8_t>& out) = 0;

  // The whole feature report, report ID byte first.
  virtual bool setFeature(HidHandle handle, std::span<const uint8_t> report) = 0;
  // Reads a report of at most out.size() bytes with that report ID into out
  // (report ID byte first). Bytes read, or -1.
  virtual int getFeature(HidHandle handle, uint8_t reportId, std::span<uint8_t> out) = 0;

  virtual void close(HidHandle handle) = 0;

  // The errno of this thread's last failed call on this platform (open,
  // attributes, descriptor, set, get); 0 when the platform knows none (the
  // virtual bus answers with text only). A query handle refuses feature
  // transfers with EBADF on every platform.
  virtual int lastError() const { return 0; }

  // Ends the device session: a platform that keeps a device open across the
  // reports of a run (hidraw keeps the descriptor of the last path opened for
  // reading and writing after close(), and hands it out again) closes it now.
  // The link calls it at a new look-up, on selecting another device and at
  // the end of a run. No-op where nothing is kept.
  virtual void endSession() {}

  // Where the device of a path sits: a text that stays the same while the
  // device stays on its port (also when it re-enumerates with other ids on
  // entering its boot loader) and tells apart the devices that programs can
  // reach at the same time. The run lock is taken on it. Empty: no other
  // program can reach the device, nothing to lock. By default the lane of
  // the path (DeviceLane), which on hidraw is the USB port.
  virtual std::string location(const std::string& path) const;

  // The USB serial number string of the device at path, for the record of a
  // unit; empty when the device has none or the platform cannot tell (the
  // virtual bus carries none). Never used to tell devices apart: many units
  // carry none or the same one.
  virtual std::string usbSerialNumber(const std::string& /*path*/) const { return {}; }

  // Whether this user may open a listed interface for reading and writing,
  // asked without disturbing the device where the platform can (hidraw: the
  // node's permissions; opening a USB HID node wakes the device). The default
  // opens it and closes it again; an interface that only a query open admits
  // (held by another program) counts as one that may be opened.
  virtual bool mayOpen(const std::string& path);

  // A platform of the same kind for a lane that runs beside others: its own
  // bus connection (the virtual bus answers one request at a time per
  // connection) or its own kept descriptor (hidraw keeps one per platform).
  // Null where one instance serves every lane as well (the in-process fake,
  // a recording, which is one ordered stream).
  virtual std::shared_ptr<HidPlatform> openAnother() const { return nullptr; }
};

// The platform a lane's link runs on: platform->openAnother(), or platform
// itself when it has no other.
std::shared_ptr<HidPlatform> platformForLane(const std::shared_ptr<HidPlatform>& platform);

// The location (see HidPlatform::location) of a path on the current platform.
std::string deviceLocation(const std::string& path);

// Installs the platform the device link uses. nullptr restores the default:
// the virtual HID bus when ZISP_VIRTUAL_HID names a socket, else hidraw;
// when ZISP_RECORD names a file, every call of the default platform is also
// written there (link_recording.h).
void setPlatform(std::shared_ptr<HidPlatform> platform);
std::shared_ptr<HidPlatform> currentPlatform();
// Why ZISP_RECORD could not be followed (the file cannot be made); empty when
// it was, or when it is not set.
std::string recordingProblem();

// Installs a platform for the lifetime of the object, then puts back the one
// that was installed before.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(std::shared_ptr<HidPlatform> platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  std::shared_ptr<HidPlatform> previous_;
};

// A vendor-defined (usage page FF00) top-level collection with one feature
// report of featurePayloadBytes 8-bit fields, with that report ID when nonzero.
std::vector<uint8_t> vendorFeatureDescriptor(int featurePayloadBytes, int reportId = 0);

// The platform chosen when none is installed.
std::shared_ptr<HidPlatform> makeHidrawPlatform();
// The same over another sysfs class folder and device folder (tests).
std::shared_ptr<HidPlatform> makeHidrawPlatform(const std::string& sysClassDir, const std::string& devDir);
std::shared_ptr<HidPlatform> makeVirtualBusPlatform(const std::string& socketPath);

}  // namespace zisp::hid
