// zantrel-isp-sim: serves simulated USB HID devices on the virtual HID bus, so
// that the tool, its tests and its demo run without hardware.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bootloader_kind.h"
#include "sim/bus_control.h"
#include "sim/replay_device.h"
#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

namespace {

// Set only while serve() runs, so a signal before listening or after serving finds no server.
zisp::sim::VirtualHidBusServer* g_server = nullptr;

void onSignal(int) {
  // The handler only forwards the request; the teardown happens in main once serve() returns.
  if (g_server) g_server->requestStop();
}

// Device models beyond the built-in ones register here.
zisp::sim::DeviceKinds deviceKinds() {
  // Built-in kinds first, then the boot loader kind. The same set drives the usage text, the
  // checking of --device options and BusControl, which adds the devices.
  zisp::sim::DeviceKinds kinds = zisp::sim::builtinDeviceKinds();
  zisp::sim::addBootloaderKind(kinds);
  return kinds;
}

void usage(std::FILE* out, const zisp::sim::DeviceKinds& kinds) {
  // The device kinds list is filled in at %s from kinds.help(), so a newly registered kind shows
  // up without editing this text.
  std::fprintf(out,
               "Usage: zantrel-isp-sim SOCKET [--device DEVICE ...] [--control PATH] [--script FILE]\n"
               "       zantrel-isp-sim SOCKET --replay FILE\n"
               "\n"
               "Serves simulated USB HID devices on the virtual HID bus at the Unix socket\n"
               "SOCKET until interrupted, to any number of programs at once. Point the tool\n"
               "at it with ZISP_VIRTUAL_HID=SOCKET.\n"
               "\n"
               "  --control PATH  a second Unix socket for plugging devices in and out while\n"
               "                  the bus runs, one line per request:\n"
               "                    ADD DEVICE              -> OK <path> | ERR <why>\n"
               "                    REMOVE <path-or-serial> -> OK | ERR <why>\n"
               "                    LIST                    -> DEV <path> lines, then END\n"
               "  --script FILE   the same on a timetable, one step per line:\n"
               "                    at <ms> add DEVICE\n"
               "                    at <ms> remove <path-or-serial>\n"
               "                  (milliseconds from the start; '#' starts a comment line)\n"
               "  --replay FILE   serve a recording of the device link (ZISP_RECORD) instead:\n"
               "                  the same requests get the recorded answers; the first request\n"
               "                  that differs is reported on standard error, and every request\n"
               "                  after it fails\n"
               "\n"
               "DEVICE is VID:PID:VERSION:SIZE[,key=value...]\n"
               "  VID, PID, VERSION  hexadecimal, e.g. 0c45:7300:0100\n"
               "  SIZE               report payload in bytes: 8 or 64\n"
               "Keys:\n"
               "  kind=NAME          device model (default store), see below\n"
               "  serial=TEXT        instance part of the path, the device's lane (default\n"
               "                     sim-<n>, n counting the devices made, from 0)\n"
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

// What the command line asks for.
struct SimOptions {
  // The single positional argument; a second one is a usage error.
  std::string socketPath;
  // The --device texts as typed, each checked once while parsing and added to the bus later in
  // main.
  std::vector<std::string> specs;
  std::string controlPath;
  // Empty unless --script was given and its file parsed.
  std::optional<std::vector<zisp::sim::ScriptStep>> script;
  // Set by --replay; it cannot be combined with devices, a control socket or a script.
  std::unique_ptr<zisp::sim::LinkReplay> replay;
};

// Reads the command line into `o`; an exit status when the program ends here
// (help shown, or a bad argument named).
std::optional<int> parseArguments(int argc, char** argv, const zisp::sim::DeviceKinds& kinds, SimOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout, kinds);
      return 0;
    }
    // A bad spec stops the program before any socket exists. Only the text is kept; the parsed
    // spec is checked and then discarded.
    if (arg == "--device" && i + 1 < argc) {
      std::string error;
      auto devSpec = zisp::sim::parseDeviceOption(argv[++i], &error);
      if (!devSpec) {
        std::fprintf(stderr, "zantrel-isp-sim: %s\n", error.c_str());
        return 2;
      }
      o.specs.push_back(argv[i]);
    } else if (arg == "--replay" && i + 1 < argc && !o.replay) {
      std::string error;
      if (!(o.replay = zisp::sim::LinkReplay::load(argv[++i], &error))) {
        std::fprintf(stderr, "zantrel-isp-sim: %s\n", error.c_str());
        return 2;
      }
    } else if (arg == "--control" && i + 1 < argc && argv[i + 1][0] != '\0') {
      o.controlPath = argv[++i];
    } else if (arg == "--script" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      // The stream is checked before the script parser is called, so a file that cannot be read
      // gets its own message rather than a parse error.
      if (!in || !(o.script = zisp::sim::parseBusScript(text.str(), &error))) {
        std::fprintf(stderr, "zantrel-isp-sim: %s: %s\n", argv[i],
                     in ? error.c_str() : "cannot read the file");
        return 2;
      }
    } else if (arg.empty() || arg[0] == '-' || !o.socketPath.empty()) {
      usage(stderr, kinds);
      return 2;
    } else {
      o.socketPath = arg;
    }
  }
  // A socket path is required, and a replay serves only the recording: no devices, no control
  // socket, no script.
  if (o.socketPath.empty() || (o.replay && (!o.specs.empty() || !o.controlPath.empty() || o.script))) {
    usage(stderr, kinds);
    return 2;
  }
  // nullopt: keep running with o filled in.
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const zisp::sim::DeviceKinds kinds = deviceKinds();
  SimOptions options;
  // A status from parsing ends the program: 0 after help, 2 for a bad argument.
  if (const auto status = parseArguments(argc, argv, kinds, options)) return *status;
  const std::string& socketPath = options.socketPath;
  const std::vector<std::string>& specs = options.specs;
  const std::string& controlPath = options.controlPath;
  auto& script = options.script;
  auto& replay = options.replay;

  zisp::sim::VirtualHidBusServer server(socketPath);
  zisp::sim::BusControl control(server, kinds);
  // Devices are added in command-line order before the bus listens. A failure names the device by
  // its position, counted from 0, and exits with 2.
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string error;
    if (!control.add(specs[i], &error)) {
      std::fprintf(stderr, "zantrel-isp-sim: device %zu: %s\n", i, error.c_str());
      return 2;
    }
  }
  if (replay) {
    replay->setReporter([](const std::string& text) {
      std::fprintf(stderr, "zantrel-isp-sim: %s\n", text.c_str());
      std::fflush(stderr);
    });
    // The lambda captures replay by reference. options is declared before server, so the recording
    // outlives every request the server answers.
    server.setRequestHandler([&replay](std::string_view line) { return replay->answer(line); });
  }
  if (!controlPath.empty()) {
    // Plug and unplug lines from the control socket reach the same BusControl that added the
    // command-line devices.
    server.setControl(controlPath, [&control](std::string_view line) { return control.answer(line); });
  }

  std::string error;
  // Exit status 1 separates a failure to listen from argument errors, which return 2.
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zantrel-isp-sim: %s\n", error.c_str());
    return 1;
  }
  g_server = &server;
  // Value-initialised, so the signal mask is empty and no flags are set.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // The startup banner goes to stdout and is flushed, so a program reading it through a pipe sees
  // it before serve() blocks.
  if (replay) {
    std::printf("zantrel-isp-sim: replaying %zu requests on %s\n", replay->recordedRequests(),
                socketPath.c_str());
    for (const auto& path : replay->paths()) std::printf("  %s\n", path.c_str());
  } else {
    std::printf("zantrel-isp-sim: %zu device(s) on %s\n", specs.size(), socketPath.c_str());
    for (const auto& d : server.devices()) std::printf("  %s\n", d.path.c_str());
  }
  std::fflush(stdout);
  // Declared outside the if so that it lives through serve() and is destroyed before the server
  // stops.
  std::unique_ptr<zisp::sim::ScriptPlayer> player;
  if (script) {
    // The simulator's log: which unit came and went, and a step that could
    // not be done (a remove of a device that is gone already).
    player = std::make_unique<zisp::sim::ScriptPlayer>(
        control, std::move(*script), [](const zisp::sim::ScriptStep& step, const std::string& answer) {
          // One log line per step: its time, the step as written and the control answer, which
          // already ends in a newline.
          std::printf("at %lld ms: %s -> %s", static_cast<long long>(step.atMs), step.line.c_str(),
                      answer.c_str());
          std::fflush(stdout);
        });
  }
  // Runs the bus; from here, the signal handler's requestStop is what ends it.
  server.serve();
  // The script player goes first, while the control and server it was given still exist. g_server
  // is then cleared, so a late signal does not reach a server that is stopping.
  player.reset();
  g_server = nullptr;
  server.stop();
  return 0;
}
