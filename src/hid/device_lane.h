#pragma once
// The lane of a device: where it is plugged in, as a text that stays the same
// while the unit on that port goes from its user firmware to its boot loader
// and back (the hidraw node and even the ids change then; the port does not).
#include <string>
#include <string_view>

namespace zisp::hid {

// The instance part of a device path, which the link shows as the device's
// serial: the text between its second and third '#'; a path with fewer '#'
// keeps correspondingly more of its text. On the virtual bus it names the
// device.
std::string_view PathSerial(std::string_view path);

// The instance part of the link's path (PathSerial), without the
// interface suffix "/inputN" that hidraw puts after the USB port: a unit whose
// ISP interface is interface 1 in its user firmware and interface 0 in its
// boot loader keeps one lane. On the virtual bus this is the device's serial.
std::string DeviceLane(std::string_view path);

}  // namespace zisp::hid
