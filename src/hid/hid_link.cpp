#include "hid/hid_link.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/trace.h"
#include "hid/report_descriptor.h"

namespace zisp::hid {
namespace {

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

}  // namespace

HidLink::HidLink(std::shared_ptr<HidPlatform> platform) : platform_(std::move(platform)) {}

std::shared_ptr<HidPlatform> HidLink::platform() const {
  return platform_ ? platform_ : currentPlatform();
}

std::string HidLink::location(const std::string& path) const { return platform()->location(path); }

bool HidLink::registerLocked() {
  // The registration names the current interface class and the window; with
  // no window there is no recipient and the call yields no handle.
  registration_ = notificationWindow_ ? notificationWindow_ : nullptr;
  return registration_ != nullptr;
}

void HidLink::noteInaccessible(const std::string& path) {
  if (std::find(inaccessible_.begin(), inaccessible_.end(), path) == inaccessible_.end()) {
    inaccessible_.push_back(path);
  }
}

int32_t HidLink::findLocked(uint16_t vid, uint16_t pid) {
  currentIndex_ = 0;
  deviceCount_ = 0;
  std::memset(devices_, 0, sizeof devices_);
  trace(TraceArea::Hid, "ZTR_Find_HID = VID:%04x, PID:%04x \n", vid, pid);

  std::shared_ptr<HidPlatform> platform = this->platform();
  const std::vector<HidInterfaceEntry> list = platform->listInterfaces(currentClass_);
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
    if (caps->featureReportByteLength != expectedFeatureLength_ || reportId != 0) continue;

    // The path is what every transfer opens: a cut path would address nothing.
    if (kept >= ZTR_MAX_DEVICES || entry.path.size() >= ZTR_TEXT_SIZE) {
      trace(TraceArea::Hid, "Ignored Device Path : %s\n", entry.path.c_str());
      ++ignored_;
      continue;
    }
    ZTR_HID_DEVICE& rec = devices_[kept];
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
  deviceCount_ = kept;
  trace(TraceArea::Hid, "Eind Device Num: %d \n", kept);
  return 0;
}

// Opens the current record around one report. The report buffer holds the
// report (ID byte first) for the feature length of the record.
template <typename Transfer>
bool HidLink::transfer(Transfer&& body) {
  const ZTR_HID_DEVICE& rec = devices_[currentIndex_];
  std::shared_ptr<HidPlatform> platform = this->platform();
  const HidHandle handle = rec.path[0] ? openEither(*platform, rec.path) : kInvalidHandle;
  const int featureLength = std::min<int>(rec.caps.FeatureReportByteLength, kReportBufferSize);
  trace(TraceArea::Hid, "hFeatureHandle : 0x%x \n", static_cast<unsigned>(handle));
  trace(TraceArea::Hid, "FeatureReportByteLength : %d \n", featureLength);
  const bool status = handle != kInvalidHandle && featureLength > 0 &&
                      body(*platform, handle, std::span<uint8_t>(reportBuffer_, featureLength));
  trace(TraceArea::Hid, "FeatureStatus : %d \n", status ? 1 : 0);
  if (handle != kInvalidHandle) platform->close(handle);
  return status;
}

int HidLink::payloadCount(int length) const {
  const int room = std::min<int>(devices_[currentIndex_].caps.FeatureReportByteLength, kReportBufferSize) - 1;
  return std::clamp(length, 0, std::max(room, 0));
}

int32_t HidLink::open(uint16_t vid, uint16_t pid) {
  std::lock_guard<std::mutex> lock(lock_);
  readerRunning_ = false;  // no reader thread exists to wait for
  inaccessible_.clear();
  ignored_ = 0;
  static constexpr HidInterfaceClass kAttempts[] = {HidInterfaceClass::Hid, HidInterfaceClass::Mouse,
                                                    HidInterfaceClass::Keyboard};
  int32_t result = ZTR_E_FAIL;
  for (HidInterfaceClass cls : kAttempts) {
    currentClass_ = cls;
    result = findLocked(vid, pid);
    if (result >= 0) {
      registerLocked();  // a failed registration leaves the open a success
      break;
    }
  }
  return result;
}

int32_t HidLink::find(uint16_t vid, uint16_t pid) {
  std::lock_guard<std::mutex> lock(lock_);
  inaccessible_.clear();
  ignored_ = 0;
  return findLocked(vid, pid);
}

int HidLink::close() {
  std::lock_guard<std::mutex> lock(lock_);
  readerRunning_ = false;
  registration_ = nullptr;
  return 0;
}

bool HidLink::registerNotification() {
  std::lock_guard<std::mutex> lock(lock_);
  return registerLocked();
}

int HidLink::setReportLength(int payloadLength) {
  std::lock_guard<std::mutex> lock(lock_);
  // The report buffer holds 64 payload bytes; a longer expectation would let a
  // device with longer reports overrun it.
  if (payloadLength >= 1 && payloadLength <= kReportBufferSize - 1) {
    expectedFeatureLength_ = payloadLength + 1;
  }
  return expectedFeatureLength_;
}

void HidLink::selectDevice(int index) {
  std::lock_guard<std::mutex> lock(lock_);
  currentIndex_ = (index >= 0 && index < deviceCount_) ? index : 0;
}

int HidLink::deviceCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return deviceCount_;
}

int HidLink::currentIndex() const {
  std::lock_guard<std::mutex> lock(lock_);
  return currentIndex_;
}

bool HidLink::serialNumber(int index, char* dest) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!dest || index < 0 || index >= deviceCount_) return false;
  std::memcpy(dest, devices_[index].serial, std::strlen(devices_[index].serial) + 1);
  return true;
}

bool HidLink::setFeature(const uint8_t* data, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  const int n = data ? payloadCount(length) : 0;
  reportBuffer_[0] = 0;
  if (n > 0) std::memcpy(reportBuffer_ + 1, data, n);
  return transfer([](HidPlatform& p, HidHandle h, std::span<uint8_t> report) {
    return p.setFeature(h, report);
  });
}

bool HidLink::getFeature(uint8_t* dest, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  const bool ok = transfer([](HidPlatform& p, HidHandle h, std::span<uint8_t> report) {
    return p.getFeature(h, 0, report) >= 0;
  });
  if (!ok) return false;
  const int n = dest ? payloadCount(length) : 0;
  if (n > 0) std::memcpy(dest, reportBuffer_ + 1, n);
  return true;
}

int HidLink::inaccessibleCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(inaccessible_.size());
}

bool HidLink::inaccessiblePath(int index, char* dest) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!dest || index < 0 || index >= static_cast<int>(inaccessible_.size())) return false;
  const std::string& path = inaccessible_[index];
  const size_t n = std::min<size_t>(path.size(), ZTR_TEXT_SIZE - 1);
  std::memcpy(dest, path.data(), n);
  dest[n] = '\0';
  return true;
}

int HidLink::ignoredCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return ignored_;
}

bool HidLink::device(int index, ZTR_HID_DEVICE* out) const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!out || index < 0 || index >= deviceCount_) return false;
  *out = devices_[index];
  return true;
}

HidLink& defaultLink() {
  static HidLink link;
  return link;
}

}  // namespace zisp::hid
