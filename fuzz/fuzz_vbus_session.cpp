// The virtual HID bus server's request handling on arbitrary request lines:
// every request gets an answer that ends with a line feed, and the session
// stays usable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/feature_store_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zisp::sim::SimDeviceOptions o;
  o.vid = 0x0C45;
  o.pid = 0x7300;
  o.faults.disappearAfter = 20;
  const std::vector<zisp::sim::BusDevice> devices = {
      zisp::sim::makeBusDevice(o, std::make_shared<zisp::sim::FeatureStoreDevice>(9), 0)};
  zisp::sim::VbusSession session(devices);
  // Open a handle first so that transfers with handle 1 reach the device.
  session.answer("OPEN vhid#VID_0C45&PID_7300#sim-0#hid rw");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    const std::string_view line = input.substr(0, nl);
    const std::string answer = session.answer(line);
    if (answer.empty() || answer.back() != '\n') __builtin_trap();
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return 0;
}
