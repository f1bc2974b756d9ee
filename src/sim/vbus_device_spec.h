#pragma once
// Simulated devices as the simulator's command line names them:
//   VID:PID:VERSION:SIZE[,key=value...]
// with VID, PID, VERSION in hex (4 digits at most) and SIZE the report payload
// (8 or 64). Keys: kind (the device model, default "store"), serial (the
// instance text of the path, default "sim-<n>"), report-id (declare the
// feature report with that ID), refuse-rw, refuse-open, fail-set=N, fail-get=N,
// disappear-after=N. Other keys are kept for the device model.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faulty_transport.h"
#include "sim/vbus_server.h"
#include "sim/virtual_hid_device.h"

namespace zisp::sim {

struct SimDeviceOptions {
  uint16_t vid = 0, pid = 0, version = 0;
  int reportSize = 8;  // payload bytes: 8 or 64
  std::string kind = "store";
  std::string serial;  // empty: "sim-<position>"
  int reportId = 0;
  TransportFaults faults;
  std::map<std::string, std::string> extra;
};

std::optional<SimDeviceOptions> parseDeviceOption(std::string_view text, std::string* error);

// Makes the model of one kind of device. Fills error and returns nullptr when
// the options do not suit it.
using DeviceFactory =
    std::function<std::shared_ptr<VirtualHidDevice>(const SimDeviceOptions&, std::string* error)>;

class DeviceKinds {
 public:
  void add(std::string name, std::string help, DeviceFactory factory);
  std::shared_ptr<VirtualHidDevice> create(const SimDeviceOptions& options, std::string* error) const;
  // One line per kind: "  name  help".
  std::string help() const;

 private:
  struct Kind {
    std::string help;
    DeviceFactory factory;
  };
  std::map<std::string, Kind> kinds_;
};

// The kinds this library brings: "store" (keeps and returns feature reports).
DeviceKinds builtinDeviceKinds();

// The bus record: path "vhid#VID_vvvv&PID_pppp#<serial>#hid", a vendor
// descriptor with one feature report of the payload size.
BusDevice makeBusDevice(const SimDeviceOptions& options, std::shared_ptr<VirtualHidDevice> model,
                        int position);

}  // namespace zisp::sim
