#pragma once
// Devices for a virtual HID bus server run inside the test.
#include <memory>
#include <string>

#include "sim/faulty_transport.h"
#include "sim/feature_store_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

namespace zisp::test {

// A device at 0C45:7300 with 8-byte feature reports that answers each GET
// with the last report SET, under the given transport faults.
inline sim::BusDevice StoreDevice(const std::string& serial, sim::TransportFaults faults = {}) {
  sim::SimDeviceOptions o;
  o.vid = 0x0C45;
  o.pid = 0x7300;
  o.version = 0x0100;
  o.serial = serial;
  o.faults = faults;
  return sim::makeBusDevice(o, std::make_shared<sim::FeatureStoreDevice>(9), 0);
}

}  // namespace zisp::test
