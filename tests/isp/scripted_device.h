#pragma once
// A boot loader stand-in for the command tests: it records every report the
// host sends or fetches, with the time it arrived, and answers from a queue
// or, when the queue is empty, from a responder function.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_platform.h"
#include "hid/ztr_hid.h"
#include "sim/fake_hid_platform.h"
#include "sim/virtual_hid_device.h"

namespace zisp::test {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct WireEvent {
  bool isSet = false;
  Bytes payload;  // sets only: the payload without the report ID
  Clock::time_point at;
};

class ScriptedDevice : public zisp::sim::VirtualHidDevice {
 public:
  // Given the last command sent (status polls excluded) and the report size,
  // produce the answer payload.
  using Responder = std::function<Bytes(const Bytes& lastCommand)>;

  explicit ScriptedDevice(size_t payloadBytes) : payloadBytes_(payloadBytes) {}

  Responder responder;  // default: echo header + ISP_ACK
  int failSetAt = 0;    // the Nth set (1-based) fails
  int failGetAt = 0;    // the Nth get (1-based) fails
  Bytes lastCommand;    // what the default echo starts from

  void queueAnswer(Bytes payload) {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.push_back(std::move(payload));
  }

  bool setFeature(std::span<const uint8_t> report) override {
    std::lock_guard<std::mutex> lock(lock_);
    Bytes payload(report.begin() + 1, report.end());
    events_.push_back({true, payload, Clock::now()});
    if (++sets_ == failSetAt) return false;
    if (!payload.empty() && payload[0] != 0x2A) lastCommand = payload;
    return true;
  }

  int getFeature(uint8_t reportId, std::span<uint8_t> out) override {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back({false, {}, Clock::now()});
    if (++gets_ == failGetAt) return -1;
    Bytes answer;
    if (!queue_.empty()) {
      answer = std::move(queue_.front());
      queue_.pop_front();
    } else if (responder) {
      answer = responder(lastCommand);
    } else {
      answer = EchoAck(lastCommand);
    }
    answer.resize(payloadBytes_, 0);
    const size_t n = std::min(out.size(), payloadBytes_ + 1);
    out[0] = reportId;
    std::copy_n(answer.begin(), n - 1, out.begin() + 1);
    return static_cast<int>(n);
  }

  // The answer a healthy boot loader gives: the header echoed, then FA FA FA FA,
  // then (64-byte answers) the values 0x10, 0x11, ...
  static Bytes EchoAck(const Bytes& command) {
    Bytes answer(64, 0);
    for (size_t i = 0; i < 4 && i < command.size(); ++i) answer[i] = command[i];
    for (size_t i = 4; i < 8; ++i) answer[i] = 0xFA;
    for (size_t i = 8; i < 64; ++i) answer[i] = static_cast<uint8_t>(0x10 + i - 8);
    return answer;
  }

  std::vector<WireEvent> events() const {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  int gets() const {
    std::lock_guard<std::mutex> lock(lock_);
    return gets_;
  }

 private:
  size_t payloadBytes_;
  mutable std::mutex lock_;
  std::deque<Bytes> queue_;
  std::vector<WireEvent> events_;
  int sets_ = 0;
  int gets_ = 0;
};

// One scripted device attached to the device link through the fake platform
// and selected, with the report length of its size.
class AttachedDevice {
 public:
  explicit AttachedDevice(int payloadBytes)
      : device(std::make_shared<ScriptedDevice>(static_cast<size_t>(payloadBytes))),
        platform_(std::make_shared<zisp::hid::FakeHidPlatform>()) {
    zisp::hid::FakeDeviceSpec devSpec;
    devSpec.path = "/dev/fake-isp0";
    devSpec.vid = 0x0C45;
    devSpec.pid = 0x7300;
    devSpec.version = 0x0100;
    devSpec.descriptor = zisp::hid::vendorFeatureDescriptor(payloadBytes);
    devSpec.device = device;
    platform_->addDevice(std::move(devSpec));
    scoped_.emplace(platform_);
    ZTR_Set_Report_Length(payloadBytes);
    opened = ZTR_Open_HID(0x0C45, 0x7300) >= 0 && ZTR_Get_Device_Count() == 1;
    ZTR_Select_Device(0);
  }
  ~AttachedDevice() { ZTR_Close_HID(); }

  std::shared_ptr<ScriptedDevice> device;
  bool opened = false;

 private:
  std::shared_ptr<zisp::hid::FakeHidPlatform> platform_;
  std::optional<zisp::hid::ScopedPlatform> scoped_;
};

}  // namespace zisp::test
