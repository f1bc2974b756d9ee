#pragma once
// One device link: the table of the attached HID interfaces that match a
// VID/PID and a feature-report length, the current device of that table, and
// one feature report at a time to or from it, over one platform. Each link has
// its own table, report buffer and lock, so two runs with two links never see
// each other's devices or bytes. The ZTR_ functions (ztr_hid.h) are a facade
// over one default link.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"

namespace zisp::hid {

class HidLink {
 public:
  // Without a platform the link uses whichever one is installed at each call
  // (currentPlatform(), so ScopedPlatform and ZISP_VIRTUAL_HID are followed).
  explicit HidLink(std::shared_ptr<HidPlatform> platform = nullptr);
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // The platform the next call goes to.
  std::shared_ptr<HidPlatform> platform() const;
  // Where the device of path sits on this link's platform (HidPlatform::location).
  std::string location(const std::string& path) const;
  // Keeps the look-ups of this link to one lane (DeviceLane of the path): a
  // lane's link never records, and so never sends to, a device on another
  // port. Empty: every lane (the default).
  void keepToLane(std::string lane);

  // Semantics as the ZTR_ function of the same name.
  int32_t open(uint16_t vid, uint16_t pid);
  int32_t find(uint16_t vid, uint16_t pid);
  int close();  // also ends the device session
  // Ends the device session (HidPlatform::endSession).
  void endSession();
  // errno of the link's last failed operation (ZTR_Get_Last_Errno).
  int lastErrno() const;
  bool registerNotification();
  int setReportLength(int payloadLength);
  void selectDevice(int index);
  int deviceCount() const;
  // The record the transfers go to (0 when the table is empty).
  int currentIndex() const;
  bool serialNumber(int index, char* dest /* at least ZTR_TEXT_SIZE bytes */) const;
  bool setFeature(const uint8_t* data, int length);
  bool getFeature(uint8_t* dest, int length);
  int inaccessibleCount() const;
  bool inaccessiblePath(int index, char* dest /* at least ZTR_TEXT_SIZE bytes */) const;
  int ignoredCount() const;
  bool device(int index, ZTR_HID_DEVICE* out) const;

 private:
  static constexpr int kReportBufferSize = 65;

  int32_t findLocked(uint16_t vid, uint16_t pid);
  bool describeEntry(HidPlatform& platform, const HidInterfaceEntry& entry, uint16_t vid, uint16_t pid,
                     HidAttributes& attrs, std::vector<uint8_t>& descriptor);
  bool registerLocked();
  void noteInaccessible(const std::string& path);
  int payloadCount(int length) const;
  template <typename Transfer>
  bool transfer(Transfer&& body);

  // One lock around every public operation: the table, the current index and
  // the report buffer are shared by the window thread and the programming
  // worker.
  mutable std::mutex lock_;
  std::shared_ptr<HidPlatform> platform_;

  ZTR_HID_DEVICE devices_[ZTR_MAX_DEVICES] = {};
  int deviceCount_ = 0;
  int currentIndex_ = 0;
  int expectedFeatureLength_ = 9;
  // Not cleared between transfers: payload bytes past the caller's length go
  // out as the previous report left them.
  uint8_t reportBuffer_[kReportBufferSize] = {};
  HidInterfaceClass currentClass_ = HidInterfaceClass::Hid;

  std::vector<std::string> inaccessible_;
  int ignored_ = 0;
  std::string lane_;
  // errno of the last failed operation; 0 after one that succeeded or failed
  // without an errno (an answer too short to be one).
  int lastErrno_ = 0;

  // Presence-monitor hooks. No window is ever handed to the link and no
  // reader thread is started, so these stay empty; the open and close still
  // pass through them.
  void* notificationWindow_ = nullptr;
  void* registration_ = nullptr;
  bool readerRunning_ = false;
};

// The link behind the ZTR_ functions: the window's, and every caller's that
// names no link of its own. It follows the installed platform.
HidLink& defaultLink();

}  // namespace zisp::hid
