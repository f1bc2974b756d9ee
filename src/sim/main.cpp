// zantrel-isp-sim: serves simulated USB HID devices on the virtual HID bus, so
// that the tool, its tests and its demo run without hardware.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hid/vbus_codec.h"
#include "sim/bootloader_kind.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

namespace {

zisp::sim::VirtualHidBusServer* g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->requestStop();
}

// Device models beyond the built-in ones register here.
zisp::sim::DeviceKinds deviceKinds() {
  zisp::sim::DeviceKinds kinds = zisp::sim::builtinDeviceKinds();
  zisp::sim::addBootloaderKind(kinds);
  return kinds;
}

void usage(std::FILE* out, const zisp::sim::DeviceKinds& kinds) {
  std::fprintf(out,
               "Usage: zantrel-isp-sim SOCKET --device DEVICE [--device DEVICE ...]\n"
               "\n"
               "Serves simulated USB HID devices on the virtual HID bus at the Unix socket\n"
               "SOCKET until interrupted. Point the tool at it with ZISP_VIRTUAL_HID=SOCKET.\n"
               "\n"
               "DEVICE is VID:PID:VERSION:SIZE[,key=value...]\n"
               "  VID, PID, VERSION  hexadecimal, e.g. 0c45:7300:0100\n"
               "  SIZE               report payload in bytes: 8 or 64\n"
               "Keys:\n"
               "  kind=NAME          device model (default store), see below\n"
               "  serial=TEXT        instance part of the path (default sim-<n>, n from 0)\n"
               "  report-id=N        declare the feature report with report ID N\n"
               "  refuse-rw          refuse read/write opens (another program holds it)\n"
               "  refuse-open        refuse every open (no permission on the device)\n"
               "  fail-set=N         the Nth set-feature transfer fails\n"
               "  fail-get=N         the Nth get-feature transfer fails\n"
               "  disappear-after=N  the device is unplugged after N transfers\n"
               "Device kinds:\n%s"
               "\n"
               "Each device appears as vhid#VID_vvvv&PID_pppp#<serial>#hid.\n"
               "Example:\n"
               "  zantrel-isp-sim /tmp/zisp/bus --device 0c45:7300:0100:8 --device 0c45:7300:0100:8\n",
               kinds.help().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const zisp::sim::DeviceKinds kinds = deviceKinds();
  std::string socketPath;
  std::vector<zisp::sim::SimDeviceOptions> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout, kinds);
      return 0;
    }
    if (arg == "--device" && i + 1 < argc) {
      std::string error;
      auto devSpec = zisp::sim::parseDeviceOption(argv[++i], &error);
      if (!devSpec) {
        std::fprintf(stderr, "zantrel-isp-sim: %s\n", error.c_str());
        return 2;
      }
      specs.push_back(*devSpec);
    } else if (arg.empty() || arg[0] == '-' || !socketPath.empty()) {
      usage(stderr, kinds);
      return 2;
    } else {
      socketPath = arg;
    }
  }
  if (socketPath.empty()) {
    usage(stderr, kinds);
    return 2;
  }

  zisp::sim::VirtualHidBusServer server(socketPath);
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string error;
    auto model = kinds.create(specs[i], &error);
    if (!model) {
      std::fprintf(stderr, "zantrel-isp-sim: device %zu: %s\n", i, error.c_str());
      return 2;
    }
    zisp::sim::BusDevice dev = zisp::sim::makeBusDevice(specs[i], std::move(model), static_cast<int>(i));
    if (!zisp::hid::vbus::validPath(dev.path)) {
      std::fprintf(stderr, "zantrel-isp-sim: device %zu: path longer than 255 characters\n", i);
      return 2;
    }
    server.addDevice(std::move(dev));
  }

  std::string error;
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zantrel-isp-sim: %s\n", error.c_str());
    return 1;
  }
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::printf("zantrel-isp-sim: %zu device(s) on %s\n", specs.size(), socketPath.c_str());
  for (const auto& d : server.devices()) std::printf("  %s\n", d.path.c_str());
  std::fflush(stdout);
  server.serve();
  g_server = nullptr;
  server.stop();
  return 0;
}
