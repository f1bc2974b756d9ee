/*
 * Keeps the process-wide choice of HID platform. An installed platform (setPlatform,
 * ScopedPlatform) wins; otherwise a default is built from ZISP_VIRTUAL_HID (the virtual bus when
 * it is set, else hidraw), wrapped in a recorder when ZISP_RECORD names a file. The globals below
 * are guarded by g_platformLock, which every function touching them takes, itself or through its
 * caller. The file also holds the default HidPlatform members and builds a vendor feature report
 * descriptor.
 */
#include "hid/hid_platform.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "hid/device_lane.h"
#include "hid/link_recording.h"

namespace zisp::hid {
namespace {

std::mutex g_platformLock;
std::shared_ptr<HidPlatform> g_installed;
std::shared_ptr<HidPlatform> g_default;
std::string g_defaultSocket;  // what ZISP_VIRTUAL_HID said when g_default was made
// ZISP_RECORD is read once, when the first default platform is made; every
// default platform after it writes to the same recording.
bool g_recordingRead = false;
std::shared_ptr<LinkRecorder> g_recorder;
std::string g_recordingProblem;

// Runs only under g_platformLock (from currentPlatform), so ZISP_RECORD is read once. When no
// recorder can be made, g_recorder stays null, the platform is returned unwrapped and the file is
// not tried again.
std::shared_ptr<HidPlatform> recordedIfAsked(std::shared_ptr<HidPlatform> platform) {
  if (!g_recordingRead) {
    g_recordingRead = true;
    const char* file = std::getenv("ZISP_RECORD");
    if (file && *file) g_recorder = openLinkRecorder(file, &g_recordingProblem);
  }
  return g_recorder ? makeRecordingPlatform(std::move(platform), g_recorder) : platform;
}

}  // namespace

void setPlatform(std::shared_ptr<HidPlatform> platform) {
  std::lock_guard<std::mutex> lock(g_platformLock);
  g_installed = std::move(platform);
}

bool HidPlatform::mayOpen(const std::string& path) {
  HidHandle handle = open(path, OpenMode::ReadWrite);
  // A query open counts too: an interface held by another program still admits one.
  if (handle == kInvalidHandle) handle = open(path, OpenMode::Query);
  if (handle == kInvalidHandle) return false;
  close(handle);
  return true;
}

std::shared_ptr<HidPlatform> currentPlatform() {
  std::lock_guard<std::mutex> lock(g_platformLock);
  if (g_installed) return g_installed;
  // Follow ZISP_VIRTUAL_HID as it is now, so that a front end or a test that
  // sets it after the first enumeration is heard.
  const char* env = std::getenv("ZISP_VIRTUAL_HID");
  const std::string socketPath = env ? env : "";
  // The default is rebuilt only when the socket text changed since it was made, e.g.
  // ZISP_VIRTUAL_HID set after a hidraw default existed; otherwise the same instance, with any
  // state it keeps, is handed out again.
  if (!g_default || socketPath != g_defaultSocket) {
    g_default =
        recordedIfAsked(socketPath.empty() ? makeHidrawPlatform() : makeVirtualBusPlatform(socketPath));
    g_defaultSocket = socketPath;
  }
  return g_default;
}

std::string recordingProblem() {
  // Builds the default first so ZISP_RECORD has been read; the lock is taken only afterwards
  // because currentPlatform takes it itself and std::mutex is not recursive.
  currentPlatform();
  std::lock_guard<std::mutex> lock(g_platformLock);
  return g_recordingProblem;
}

ScopedPlatform::ScopedPlatform(std::shared_ptr<HidPlatform> platform) {
  std::lock_guard<std::mutex> lock(g_platformLock);
  // The previous platform, null when the default was in use, is put back by the destructor, so
  // nested scopes must end in reverse order.
  previous_ = std::move(g_installed);
  g_installed = std::move(platform);
}

ScopedPlatform::~ScopedPlatform() {
  std::lock_guard<std::mutex> lock(g_platformLock);
  g_installed = std::move(previous_);
}

std::string HidPlatform::location(const std::string& path) const { return DeviceLane(path); }

std::string deviceLocation(const std::string& path) { return currentPlatform()->location(path); }

std::shared_ptr<HidPlatform> platformForLane(const std::shared_ptr<HidPlatform>& platform) {
  if (!platform) return nullptr;
  std::shared_ptr<HidPlatform> another = platform->openAnother();
  // A platform with no separate instance returns null, and then the one instance serves every
  // lane.
  return another ? another : platform;
}

std::vector<uint8_t> vendorFeatureDescriptor(int featurePayloadBytes, int reportId) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor FF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
  };
  if (reportId > 0) d.insert(d.end(), {0x85, static_cast<uint8_t>(reportId)});
  d.insert(d.end(), {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});  // 0..255, 8 bits
  // Negative sizes become 0. Up to 255 uses the one-byte Report Count item (0x95); larger counts
  // use the two-byte form (0x96), low byte first, e.g. 300 gives 0x96 0x2C 0x01.
  const auto count = static_cast<unsigned>(featurePayloadBytes < 0 ? 0 : featurePayloadBytes);
  if (count <= 0xFF) {
    d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
  } else {
    d.insert(d.end(), {0x96, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)});
  }
  d.insert(d.end(), {0x09, 0x01, 0xB1, 0x02, 0xC0});  // Usage (1), Feature (Data,Var,Abs), End
  return d;
}

}  // namespace zisp::hid
