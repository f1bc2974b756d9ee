#include "hid/hid_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "common/trace.h"
#include "hid/device_lane.h"
#include "hid/report_descriptor.h"

namespace zisp::hid {
namespace {

// readWriteError: why the read/write open failed, 0 when it did not. A query
// handle cannot carry reports, so that is the error a transfer reports.
HidHandle openEither(HidPlatform& platform, const std::string& path, int* readWriteError = nullptr) {
  HidHandle h = platform.open(path, OpenMode::ReadWrite);
  if (readWriteError) *readWriteError = h == kInvalidHandle ? platform.lastError() : 0;
  if (h == kInvalidHandle) h = platform.open(path, OpenMode::Query);
  return h;
}

// Only a refusal for lack of rights makes a device "found but access
// denied"; a platform that gives no errno (the virtual bus) refuses for that
// reason only. A device that went away or is busy is simply not recorded.
bool refusedAccess(int error) { return error == 0 || error == EACCES || error == EPERM; }

// A read that brought fewer payload bytes than the caller takes is no answer:
// the rest of the buffer still holds the report sent before (a zero-length
// answer leaves even the command in place), and header checks on it would
// pass on the host's own bytes.
bool wholeAnswer(int got, int payloadWanted) { return got >= 1 + std::max(payloadWanted, 1); }

}  // namespace

HidLink::HidLink(std::shared_ptr<HidPlatform> platform) : platform_(std::move(platform)) {}

std::shared_ptr<HidPlatform> HidLink::platform() const { return platform_ ? platform_ : currentPlatform(); }

std::string HidLink::location(const std::string& path) const { return platform()->location(path); }

void HidLink::keepToLane(std::string lane) {
  std::lock_guard<std::mutex> lock(lock_);
  lane_ = std::move(lane);
}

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

// The ids and the report descriptor of one listed interface; false when it
// is not a device of vid/pid or cannot be described (the reason noted).
bool HidLink::describeEntry(HidPlatform& platform, const HidInterfaceEntry& entry, uint16_t vid, uint16_t pid,
                            HidAttributes& attrs, std::vector<uint8_t>& descriptor) {
  if (entry.described) {
    attrs = {entry.vid, entry.pid, entry.version};
    trace(TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", attrs.vid, attrs.pid);
    if (!platform.mayOpen(entry.path)) {
      lastErrno_ = platform.lastError();
      noteInaccessible(entry.path);
      return false;
    }
    descriptor = entry.descriptor;
    return true;
  }
  const HidHandle handle = openEither(platform, entry.path);
  const int openError = handle == kInvalidHandle ? platform.lastError() : 0;
  if (handle != kInvalidHandle && !platform.attributes(handle, attrs)) attrs = HidAttributes{};
  trace(TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", attrs.vid, attrs.pid);
  if (handle == kInvalidHandle) {
    lastErrno_ = openError;
    if (entry.idsKnown && refusedAccess(openError)) noteInaccessible(entry.path);
    return false;
  }
  if (attrs.vid != vid || attrs.pid != pid) {
    platform.close(handle);
    return false;
  }
  const bool read = platform.reportDescriptor(handle, descriptor);
  platform.close(handle);
  return read;
}

int32_t HidLink::findLocked(uint16_t vid, uint16_t pid) {
  currentIndex_ = 0;
  deviceCount_ = 0;
  std::memset(devices_, 0, sizeof devices_);
  trace(TraceArea::Hid, "ZTR_Find_HID = VID:%04x, PID:%04x \n", vid, pid);

  std::shared_ptr<HidPlatform> platform = this->platform();
  platform->endSession();  // a new look-up: whatever was kept open belongs to the last one
  const std::vector<HidInterfaceEntry> list = platform->listInterfaces(currentClass_);
  int kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const HidInterfaceEntry& entry = list[i];
    trace(TraceArea::Hid, "SetupDiEnumDevice : %d \n", static_cast<int>(i));
    trace(TraceArea::Hid, "Enum Device Path : %s\n", entry.path.c_str());
    if (!lane_.empty() && DeviceLane(entry.path) != lane_) continue;
    // Opening a device disturbs it (a USB HID device wakes up and its driver
    // starts polling it): none is opened whose ids are known to differ, and
    // none the platform described without opening.
    if (entry.idsKnown && (entry.vid != vid || entry.pid != pid)) {
      trace(TraceArea::Hid, "Find Device-> VID:%04x, PID:%04x \n", entry.vid, entry.pid);
      continue;
    }
    HidAttributes attrs;  // zero: a device that cannot be opened reads as 0000/0000
    std::vector<uint8_t> descriptor;
    if (!describeEntry(*platform, entry, vid, pid, attrs, descriptor)) continue;

    const std::optional<ReportDescriptorInfo> caps = parseReportDescriptor(descriptor);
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
    const std::string serial(PathSerial(entry.path));
    std::memcpy(rec.serial, serial.c_str(), serial.size() + 1);
    trace(TraceArea::Hid, "Serial Number : %s\n", rec.serial);
    ++kept;
  }

  if (kept == 0) return ZTR_E_FAIL;
  deviceCount_ = kept;
  trace(TraceArea::Hid, "Eind Device Num: %d \n", kept);
  return 0;
}

// Opens the current record around one report (the platform may hand out a
// descriptor it kept from the last report). The report buffer holds the
// report (ID byte first) for the feature length of the record. The body
// answers whether the report went or came whole, and sets error (0 when none
// is known) when not.
template <typename Transfer>
bool HidLink::transfer(Transfer&& body) {
  const ZTR_HID_DEVICE& rec = devices_[currentIndex_];
  std::shared_ptr<HidPlatform> platform = this->platform();
  int readWriteError = 0;
  const HidHandle handle = rec.path[0] ? openEither(*platform, rec.path, &readWriteError) : kInvalidHandle;
  int error = handle == kInvalidHandle && rec.path[0] ? platform->lastError() : 0;
  const int featureLength = std::min<int>(rec.caps.FeatureReportByteLength, kReportBufferSize);
  trace(TraceArea::Hid, "hFeatureHandle : 0x%x \n", static_cast<unsigned>(handle));
  trace(TraceArea::Hid, "FeatureReportByteLength : %d \n", featureLength);
  bool status = false;
  if (handle != kInvalidHandle && featureLength > 0) {
    status = body(*platform, handle, std::span<uint8_t>(reportBuffer_, featureLength), error);
    // A query handle refuses reports: what refused the read/write open is
    // the cause the user can act on.
    if (!status && readWriteError != 0) error = readWriteError;
  }
  lastErrno_ = status ? 0 : error;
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
  lastErrno_ = 0;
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
  lastErrno_ = 0;
  return findLocked(vid, pid);
}

int HidLink::close() {
  std::lock_guard<std::mutex> lock(lock_);
  readerRunning_ = false;
  registration_ = nullptr;
  platform()->endSession();
  return 0;
}

void HidLink::endSession() {
  std::lock_guard<std::mutex> lock(lock_);
  platform()->endSession();
}

int HidLink::lastErrno() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lastErrno_;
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
  const int selected = (index >= 0 && index < deviceCount_) ? index : 0;
  if (selected != currentIndex_) platform()->endSession();  // one device's session at a time
  currentIndex_ = selected;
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
  return transfer([](HidPlatform& p, HidHandle h, std::span<uint8_t> report, int& error) {
    if (p.setFeature(h, report)) return true;
    error = p.lastError();
    return false;
  });
}

bool HidLink::getFeature(uint8_t* dest, int length) {
  std::lock_guard<std::mutex> lock(lock_);
  const int n = dest ? payloadCount(length) : 0;
  const bool ok = transfer([n](HidPlatform& p, HidHandle h, std::span<uint8_t> report, int& error) {
    const int got = p.getFeature(h, 0, report);
    if (got < 0) {
      error = p.lastError();
      return false;
    }
    if (!wholeAnswer(got, n)) {
      trace(TraceArea::Hid, "Short answer: %d of %d bytes\n", got, static_cast<int>(report.size()));
      error = 0;
      return false;
    }
    return true;
  });
  if (!ok) return false;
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
