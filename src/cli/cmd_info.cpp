// zantrel-isp-cli info: the Device information button: look the device up and
// ask it for its revision.
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "common/device_lock.h"
#include "engine/device_lookup.h"
#include "engine/dialog_state.h"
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
  DialogState state;
  state.m_strChipName = options.value("chip");
  if (!state.m_strChipName.empty() && !FindFamilyCode(state.m_strChipName)) {
    std::fprintf(err, "info: unknown chip \"%s\"; \"zantrel-isp-cli chips\" lists the names.\n",
                 state.m_strChipName.c_str());
    return kExitUsage;
  }
  state.editVid = options.value("vid", "0C45");
  state.editPid = options.value("pid", "7903");
  if (!ParseHexId(state.editVid) || !ParseHexId(state.editPid)) {
    std::fprintf(err, "info: --vid and --pid take up to four hexadecimal digits, e.g. --vid 0C45.\n");
    return kExitUsage;
  }
  if (state.editVid.rfind("0x", 0) == 0 || state.editVid.rfind("0X", 0) == 0) state.editVid.erase(0, 2);
  if (state.editPid.rfind("0x", 0) == 0 || state.editPid.rfind("0X", 0) == 0) state.editPid.erase(0, 2);

  const auto code = FindFamilyCode(state.m_strChipName);
  ZTR_Set_Report_Length(code ? ReportLengthForFamily(*code) : 8);
  const bool found = FindTargetDevice(state, nullptr);
  const auto locks = makeDeviceLocks();
  const bool answered = found && QueryDeviceInfo(state, locks.get());
  ZTR_Close_HID();
  if (!state.deviceBusy.empty()) {
    std::fprintf(err, "info: %s; retry when its run has ended.\n", state.deviceBusy.c_str());
    return kExitTempFail;
  }
  if (!found && state.lookupAccessDenied) {
    std::fprintf(err, "device found but access denied; run \"zantrel-isp-cli list --vid %04X --pid %04X\" for the fix.\n",
                 state.deniedVid, state.deniedPid);
    return kExitAccessDenied;
  }
  if (!found) {
    std::fprintf(err,
                 "Can't Find USB HID Device!!\nNo device %s:%s is attached; check the cable, the ids "
                 "(--vid/--pid) or the chip name (--chip).\n",
                 state.editVid.c_str(), state.editPid.c_str());
    return kExitNoDevice;
  }
  if (!answered) {
    std::fprintf(err, "info: the device did not answer the information command; replug it and retry.\n");
    return kExitFailure;
  }
  if (options.has("json")) {
    std::fprintf(out, "{\"vid\":%s,\"pid\":%s,\"rev\":%s}\n", jsonString(state.m_strDevVid).c_str(),
                 jsonString(state.m_strDevPid).c_str(), jsonString(state.m_strDevRev).c_str());
  } else {
    std::fprintf(out, "VID: %s\nPID: %s\nREV: %s\n", state.m_strDevVid.c_str(), state.m_strDevPid.c_str(),
                 state.m_strDevRev.c_str());
  }
  return kExitOk;
}

}  // namespace zisp::cli
