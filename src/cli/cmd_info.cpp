// zantrel-isp-cli info: the Device information button: look the device up and
// ask it for its revision.
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "common/device_lock.h"
#include "engine/device_lookup.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"

namespace zisp::cli {

int runInfo(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  CliArgs options;
  if (!options.parse(args, {"chip", "vid", "pid"}, {"json", "help"})) {
    std::fprintf(err, "info: %s\n", options.error().c_str());
    return kExitUsage;
  }
  if (options.has("help")) {
    std::fprintf(out,
                 "Usage: zantrel-isp-cli info [--chip NAME] [--vid HEX] [--pid HEX] [--json]\n"
                 "Finds the device (VID/PID, else the chip's boot-loader ids) and shows its\n"
                 "VID, PID and revision.\n"
                 "Exit status: 0 answered; 1 no answer; 64 bad arguments; 69 no device;\n"
                 "75 device busy (another program of the tool runs on it); 77 device not accessible.\n");
    return kExitOk;
  }
  LookupRequest request;
  request.chipName = options.value("chip");
  // An empty chip name skips this check; a named chip must be known before any device is touched.
  if (!request.chipName.empty() && !FindFamilyCode(request.chipName)) {
    std::fprintf(err, "info: unknown chip \"%s\"; \"zantrel-isp-cli chips\" lists the names.\n",
                 request.chipName.c_str());
    return kExitUsage;
  }
  // Ids default to 0C45:7903; if an option is repeated, the last value given wins.
  request.vid = options.value("vid", "0C45");
  request.pid = options.value("pid", "7903");
  if (!ParseHexId(request.vid) || !ParseHexId(request.pid)) {
    std::fprintf(err, "info: --vid and --pid take up to four hexadecimal digits, e.g. --vid 0C45.\n");
    return kExitUsage;
  }
  // The prefix is stripped only after validation, so the lookup and the messages below see bare
  // hex digits.
  if (request.vid.rfind("0x", 0) == 0 || request.vid.rfind("0X", 0) == 0) request.vid.erase(0, 2);
  if (request.pid.rfind("0x", 0) == 0 || request.pid.rfind("0X", 0) == 0) request.pid.erase(0, 2);

  const auto code = FindFamilyCode(request.chipName);
  // The report length is set before the lookup; with no chip it is 8 bytes.
  ZTR_Set_Report_Length(code ? ReportLengthForFamily(*code) : 8);
  const LookupResult found = FindTargetDevice(request, nullptr);
  const auto locks = makeDeviceLocks();
  // The device is asked for its information only when the lookup found it, with the locks passed
  // along.
  const DeviceInfo info = found.found ? QueryDeviceInfo(request, found, locks.get()) : DeviceInfo{};
  // The link is closed before any result is reported, so every return below leaves it closed.
  ZTR_Close_HID();
  // Busy is checked first: a device held by another run of the tool gives exit 75 even though it
  // was found.
  if (!info.busy.empty()) {
    std::fprintf(err, "info: %s; retry when its run has ended.\n", info.busy.c_str());
    return kExitTempFail;
  }
  // Access denied is reported only when no usable device was found; the refused ids are printed as
  // four hex digits for the list command.
  if (!found.found && found.accessDenied) {
    std::fprintf(
        err,
        "device found but access denied; run \"zantrel-isp-cli list --vid %04X --pid %04X\" for the fix.\n",
        found.accessDenied->vid, found.accessDenied->pid);
    return kExitAccessDenied;
  }
  if (!found.found) {
    std::fprintf(err,
                 "Can't Find USB HID Device!!\nNo device %s:%s is attached; check the cable, the ids "
                 "(--vid/--pid) or the chip name (--chip).\n",
                 request.vid.c_str(), request.pid.c_str());
    return kExitNoDevice;
  }
  // A device that was found but did not answer gives exit 1, distinct from 69 for no device.
  if (!info.answered) {
    std::fprintf(err, "info: the device did not answer the information command; replug it and retry.\n");
    return kExitFailure;
  }
  // The texts go through jsonString, so quotes or control bytes in the answer cannot break the
  // JSON.
  if (options.has("json")) {
    std::fprintf(out, "{\"vid\":%s,\"pid\":%s,\"rev\":%s}\n", jsonString(info.vid).c_str(),
                 jsonString(info.pid).c_str(), jsonString(info.rev).c_str());
  } else {
    std::fprintf(out, "VID: %s\nPID: %s\nREV: %s\n", info.vid.c_str(), info.pid.c_str(), info.rev.c_str());
  }
  return kExitOk;
}

}  // namespace zisp::cli
