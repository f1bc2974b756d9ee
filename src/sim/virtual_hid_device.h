#pragma once
// One simulated USB HID device as the host sees it through feature reports.
// The simulated boot loader implements it; the in-process fake platform of
// the device link and the virtual HID bus server both carry such devices.
#include <cstdint>
#include <span>

namespace zisp::sim {

class VirtualHidDevice {
 public:
  virtual ~VirtualHidDevice() = default;

  // A whole feature report as the kernel's set-feature call receives it:
  // report ID byte first, then the payload. False = the transfer failed.
  virtual bool setFeature(std::span<const uint8_t> report) = 0;

  // Fills at most out.size() bytes, report ID byte first, then the payload.
  // Returns the number of bytes written, or -1 when the transfer failed.
  virtual int getFeature(uint8_t reportId, std::span<uint8_t> out) = 0;
};

}  // namespace zisp::sim
