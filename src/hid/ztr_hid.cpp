#include "hid/ztr_hid.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/trace.h"
#include "hid/hid_platform.h"
#include "hid/report_descriptor.h"

using zisp::TraceArea;
using zisp::trace;
using namespace zisp::hid;

namespace {

constexpr int kReportBufferSize = 65;

// One lock around every public operation: the table, the current index and the
// report buffer are shared by the window thread and the programming worker.
std::mutex g_lock;

ZTR_HID_DEVICE g_devices[ZTR_MAX_DEVICES];
int g_deviceCount = 0;
int g_currentIndex = 0;
int g_expectedFeatureLength = 9;
// Not cleared between transfers: payload bytes past the caller's length go out
// as the previous report left them.
uint8_t g_reportBuffer[kReportBufferSize];
HidInterfaceClass g_currentClass = HidInterfaceClass::Hid;

std::vector<std::string> g_inaccessible;
int g_ignored = 0;

// Presence-monitor hooks. No window is ever handed to the link and no reader
// thread is started, so these stay empty; the open and close still pass
// through them.
void* g_notificationWindow = nullptr;
void* g_registration = nullptr;
bool g_readerRunning = false;

// The part of the path between the second and the third '#'; a path with
// fewer '#' keeps correspondingly more of its text.
std::string serialFromPath(const std::string& path) {
  size_t start = 0;
  for (int cut = 0; cut < 2; ++cut) {
    const size_t hash = path.find('#', start);
    if (hash == std::string::npos) break;
    start = hash + 1;
  }
  const size_t end = path.find('#', start);
  return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

HidHandle openEither(HidPlatform& platform, const std::string& path) {
  HidHandle h = platform.open(path, OpenMode::ReadWrite);
  if (h == kInvalidHandle) h = platform.open(path, OpenMode::Query);
  return h;
}

void stopReader() {
  g_readerRunning = false;  // no reader thread exists to wait for
}

bool registerNotification() {
  // The registration names the current interface class and the window; with
  // no window there is no recipient and the call yields no handle.
  g_registration = g_notificationWindow ? g_notificationWindow : nullptr;
  return g_registration != nullptr;
}

void noteInaccessible(const std::string& path) {
  if (std::find(g_inaccessible.begin(), g_inaccessible.end(), path) == g_inaccessible.end()) {
    g_inaccessible.push_back(path);
  }
}

int32_t findHid(uint16_t vid, uint16_t pid) {
  g_currentIndex = 0;
  g_deviceCount = 0;
  std::memset(g_devices, 0, sizeof g_devices);
  trace(TraceArea::Hid, "ZTR_Find_HID = VID:%04x, PID:%04x \n", vid, pid);

  std::shared_ptr<HidPlatform> platform = currentPlatform();
  const std::vector<HidInterfaceEntry> list = platform->listInterfaces(g_currentClass);
  int kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const HidInterfaceEntry& entry = list[i];
    trace(TraceArea::Hid, "SetupDiEnumDevice : %d \n", static_cast<int>(i));
    const HidHandle handle = openEither(*platform, entry.path);
    trace(TraceArea::Hid, "Enum Device Path : %s\n", entry.path.c_str());
    HidAttributes attrs;  // zero: a device that cannot be opened reads as 0000/0000
    if (handle != kInvalidHandle && !platform->attributes(handle, attrs)) attrs = HidAttributes{};
    trace(TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", attrs.vid, attrs.pid);

    if (handle == kInvalidHandle) {
      if (entry.idsKnown && entry.vid == vid && entry.pid == pid) noteInaccessible(entry.path);
      continue;
    }
    if (attrs.vid != vid || attrs.pid != pid) {
      platform->close(handle);
      continue;
    }

    std::vector<uint8_t> descriptor;
    std::optional<ReportDescriptorInfo> caps;
    if (platform->reportDescriptor(handle, descriptor)) caps = parseReportDescriptor(descriptor);
    platform->close(handle);
    if (!caps) continue;  // no capabilities to be had: not recorded
    trace(TraceArea::Hid, "Device Path : %s\n", entry.path.c_str());

    const uint8_t reportId = caps->featureValueItems ? caps->firstFeatureValueReportId : 0;
    if (caps->featureReportByteLength != g_expectedFeatureLength || reportId != 0) continue;

    // The path is what every transfer opens: a cut path would address nothing.
    if (kept >= ZTR_MAX_DEVICES || entry.path.size() >= ZTR_TEXT_SIZE) {
      trace(TraceArea::Hid, "Ignored Device Path : %s\n", entry.path.c_str());
      ++g_ignored;
      continue;
    }
    ZTR_HID_DEVICE& rec = g_devices[kept];
    rec.index = kept;
    rec.attributes = {sizeof(ZTR_HID_ATTRIBUTES), attrs.vid, attrs.pid, attrs.version};
    rec.caps = {caps->usage,
                caps->usagePage,
                caps->inputReportByteLength,
                caps->outputReportByteLength,
                caps->featureReportByteLength,
                caps->featureValueItems,
                caps->featureButtonItems};
    std::memcpy(rec.path, entry.path.c_str(), entry.path.size() + 1);
    const std::string serial = serialFromPath(entry.path);
    std::memcpy(rec.serial, serial.c_str(), serial.size() + 1);
    trace(TraceArea::Hid, "Serial Number : %s\n", rec.serial);
    ++kept;
  }

  if (kept == 0) return ZTR_E_FAIL;
  g_deviceCount = kept;
  trace(TraceArea::Hid, "Eind Device Num: %d \n", kept);
  return 0;
}

// Opens the current record around one report. The report buffer holds the
// report (ID byte first) for the feature length of the record.
template <typename Transfer>
bool transfer(Transfer&& body) {
  const ZTR_HID_DEVICE& rec = g_devices[g_currentIndex];
  std::shared_ptr<HidPlatform> platform = currentPlatform();
  const HidHandle handle = rec.path[0] ? openEither(*platform, rec.path) : kInvalidHandle;
  const int featureLength = std::min<int>(rec.caps.FeatureReportByteLength, kReportBufferSize);
  trace(TraceArea::Hid, "hFeatureHandle : 0x%x \n", static_cast<unsigned>(handle));
  trace(TraceArea::Hid, "FeatureReportByteLength : %d \n", featureLength);
  const bool status = handle != kInvalidHandle && featureLength > 0 &&
                      body(*platform, handle, std::span<uint8_t>(g_reportBuffer, featureLength));
  trace(TraceArea::Hid, "FeatureStatus : %d \n", status ? 1 : 0);
  if (handle != kInvalidHandle) platform->close(handle);
  return status;
}

int payloadCount(int length) {
  const int room = std::min<int>(g_devices[g_currentIndex].caps.FeatureReportByteLength, kReportBufferSize) - 1;
  return std::clamp(length, 0, std::max(room, 0));
}

}  // namespace

int32_t ZTR_Open_HID(uint16_t vid, uint16_t pid) {
  std::lock_guard<std::mutex> lock(g_lock);
  stopReader();
  g_inaccessible.clear();
  g_ignored = 0;
  static constexpr HidInterfaceClass kAttempts[] = {HidInterfaceClass::Hid, HidInterfaceClass::Mouse,
                                                    HidInterfaceClass::Keyboard};
  int32_t result = ZTR_E_FAIL;
  for (HidInterfaceClass cls : kAttempts) {
    g_currentClass = cls;
    result = findHid(vid, pid);
    if (result >= 0) {
      registerNotification();  // a failed registration leaves the open a success
      break;
    }
  }
  return result;
}

int32_t ZTR_Find_HID(uint16_t vid, uint16_t pid) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_inaccessible.clear();
  g_ignored = 0;
  return findHid(vid, pid);
}

int ZTR_Close_HID() {
  std::lock_guard<std::mutex> lock(g_lock);
  stopReader();
  g_registration = nullptr;
  return 0;
}

bool ZTR_Register_Notification() {
  std::lock_guard<std::mutex> lock(g_lock);
  return registerNotification();
}

int ZTR_Set_Report_Length(int payloadLength) {
  std::lock_guard<std::mutex> lock(g_lock);
  // The report buffer holds 64 payload bytes; a longer expectation would let a
  // device with longer reports overrun it.
  if (payloadLength >= 1 && payloadLength <= kReportBufferSize - 1) {
    g_expectedFeatureLength = payloadLength + 1;
  }
  return g_expectedFeatureLength;
}

void ZTR_Select_Device(int index) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_currentIndex = (index >= 0 && index < g_deviceCount) ? index : 0;
}

int ZTR_Get_Device_Count() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_deviceCount;
}

bool ZTR_Get_Serial_Number(int index, char* dest) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!dest || index < 0 || index >= g_deviceCount) return false;
  std::memcpy(dest, g_devices[index].serial, std::strlen(g_devices[index].serial) + 1);
  return true;
}

bool ZTR_Set_Feature(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(g_lock);
  const int n = data ? payloadCount(length) : 0;
  g_reportBuffer[0] = 0;
  if (n > 0) std::memcpy(g_reportBuffer + 1, data, n);
  return transfer([](HidPlatform& p, HidHandle h, std::span<uint8_t> report) {
    return p.setFeature(h, report);
  });
}

bool ZTR_Get_Feature(uint8_t* dest, int length) {
  std::lock_guard<std::mutex> lock(g_lock);
  const bool ok = transfer([](HidPlatform& p, HidHandle h, std::span<uint8_t> report) {
    return p.getFeature(h, 0, report) >= 0;
  });
  if (!ok) return false;
  const int n = dest ? payloadCount(length) : 0;
  if (n > 0) std::memcpy(dest, g_reportBuffer + 1, n);
  return true;
}

int ZTR_Get_Inaccessible_Count() {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<int>(g_inaccessible.size());
}

bool ZTR_Get_Inaccessible_Path(int index, char* dest) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!dest || index < 0 || index >= static_cast<int>(g_inaccessible.size())) return false;
  const std::string& path = g_inaccessible[index];
  const size_t n = std::min<size_t>(path.size(), ZTR_TEXT_SIZE - 1);
  std::memcpy(dest, path.data(), n);
  dest[n] = '\0';
  return true;
}

int ZTR_Get_Ignored_Count() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_ignored;
}

bool ZTR_Get_Device(int index, ZTR_HID_DEVICE* out) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!out || index < 0 || index >= g_deviceCount) return false;
  *out = g_devices[index];
  return true;
}
