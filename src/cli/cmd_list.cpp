// zantrel-isp-cli list: without options, the bench: every attached device of
// the tool, one line each with its lane. With --vid/--pid/--size: enumerates
// through the device link as Start and Device information do. Both explain
// an empty result.
#include <algorithm>
#include <string>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "engine/bench_scan.h"
#include "engine/device_lookup.h"
#include "hid/access_advice.h"
#include "hid/ztr_hid.h"
#include "package/package_reader.h"

namespace zisp::cli {

namespace {

// Four upper-case hex digits, zero padded, e.g. 0x0C45 gives "0C45"; five characters fit the
// buffer.
std::string hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// A boot loader shows its families joined by '/', e.g. families 3 and 5 give "boot loader (family
// 3/5)".
std::string modeText(const AttachedDevice& d) {
  if (!d.bootLoader) return "user firmware";
  std::string families;
  for (int f : d.families) families += (families.empty() ? "" : "/") + std::to_string(f);
  return "boot loader (family " + families + ")";
}

// Builds the bench view from one ScanBench call: JSON or aligned lines go to out, access denials
// always go to err, and the exit code favours found devices, then refusals, then nothing.
int listBench(bool json, std::FILE* out, std::FILE* err) {
  const BenchScan scan = ScanBench();
  if (json) {
    std::string devices, refused;
    for (const AttachedDevice& d : scan.devices) {
      std::string families;
      for (int f : d.families) families += (families.empty() ? "" : ",") + std::to_string(f);
      devices += std::string(devices.empty() ? "" : ",") + "{\"lane\":" + jsonString(d.lane) +
                 ",\"usbSerial\":" + (d.usbSerial.empty() ? "null" : jsonString(d.usbSerial)) +
                 ",\"vid\":\"" + hex4(d.vid) + "\",\"pid\":\"" + hex4(d.pid) + "\",\"version\":\"" +
                 hex4(d.version) + "\",\"mode\":\"" + (d.bootLoader ? "boot loader" : "user firmware") +
                 "\",\"families\":[" + families + "],\"reportBytes\":" + std::to_string(d.reportPayload) +
                 ",\"path\":" + jsonString(d.path) + "}";
    }
    for (const auto& r : scan.refused) refused += (refused.empty() ? "" : ",") + jsonString(r.path);
    std::fprintf(out, "{\"devices\":[%s],\"accessDenied\":[%s]}\n", devices.c_str(), refused.c_str());
  } else {
    // The lane column is at least four characters wide and widens to the longest lane so that the
    // columns line up.
    size_t width = 4;
    for (const AttachedDevice& d : scan.devices) width = std::max(width, d.lane.size());
    for (const AttachedDevice& d : scan.devices) {
      std::fprintf(out, "%-*s  %04X:%04X  version %04X  %s  (%d-byte reports, %s)\n", static_cast<int>(width),
                   d.lane.c_str(), d.vid, d.pid, d.version, modeText(d).c_str(), d.reportPayload,
                   d.path.c_str());
    }
  }
  for (const auto& r : scan.refused)
    std::fprintf(err, "device found but access denied: %s\n", r.path.c_str());
  // Advice is printed once, for the first refused device's ids, even when several were refused.
  if (!scan.refused.empty()) {
    std::fputs(zisp::hid::accessDeniedAdvice(scan.refused[0].vid, scan.refused[0].pid).c_str(), err);
  }
  // Any device found means success, even if others were refused.
  if (!scan.devices.empty()) return kExitOk;
  if (!scan.refused.empty()) return kExitAccessDenied;
  std::fprintf(err,
               "Can't Find USB HID Device!!\n(no device with a boot loader's ids or the default %s:%s is "
               "attached; \"zantrel-isp-cli list --vid HEX --pid HEX\" looks for other ids)\n",
               kDefaultPackageVid, kDefaultPackagePid);
  return kExitNoDevice;
}

}  // namespace

int runList(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  // Only no arguments or a lone --json select the bench view; any other mix goes through the
  // option loop, where --json is refused.
  if (args.empty() || (args.size() == 1 && args[0] == "--json")) return listBench(!args.empty(), out, err);
  uint16_t vid = 0x0C45, pid = 0x7300;
  int size = 8;
  OptionReader options(args);
  std::string name, value;
  while (options.next(name, value)) {
    std::optional<uint16_t> id;
    // The assignment inside the condition parses the value only for vid and pid; an id that does
    // not parse falls to the bad-option branch.
    if ((name == "vid" || name == "pid") && (id = parseUsbId(value))) {
      (name == "vid" ? vid : pid) = *id;
    } else if (name == "size" && (value == "8" || value == "64")) {
      size = std::stoi(value);
    } else if (name == "json") {
      std::fprintf(err,
                   "list: --json goes with \"list\" alone (the bench view), not with --vid/--pid/--size\n");
      return kExitUsage;
    } else {
      std::fprintf(err, "list: bad option --%s %s\n", name.c_str(), value.c_str());
      return kExitUsage;
    }
  }
  // next() also returns false at the normal end; a non-empty error() marks a malformed pair
  // instead.
  if (!options.error().empty()) {
    std::fprintf(err, "list: %s\n", options.error().c_str());
    return kExitUsage;
  }

  // The report length is set before opening, so the enumeration below matches only devices using
  // that length.
  ZTR_Set_Report_Length(size);
  const bool found = ZTR_Open_HID(vid, pid) == 0;
  // The count is read only after a successful open; otherwise the listing is empty.
  const int count = found ? ZTR_Get_Device_Count() : 0;
  for (int i = 0; i < count; ++i) {
    ZTR_HID_DEVICE dev{};
    // An index whose details cannot be read is skipped rather than ending the listing.
    if (!ZTR_Get_Device(i, &dev)) continue;
    std::fprintf(out, "%d  serial %s  VID %04X  PID %04X  version %04X  path %s\n", dev.index, dev.serial,
                 dev.attributes.VendorID, dev.attributes.ProductID, dev.attributes.VersionNumber, dev.path);
  }
  // Devices past the link's limits are counted but not listed, so the user learns why the list may
  // be short.
  if (const int ignored = ZTR_Get_Ignored_Count(); ignored > 0) {
    std::fprintf(err,
                 "%d more matching device(s) not listed: at most %d devices are handled at once, "
                 "and a device path must be shorter than %d characters.\n",
                 ignored, ZTR_MAX_DEVICES, ZTR_TEXT_SIZE);
  }
  const int denied = ZTR_Get_Inaccessible_Count();
  for (int i = 0; i < denied; ++i) {
    char path[ZTR_TEXT_SIZE] = {};
    ZTR_Get_Inaccessible_Path(i, path);
    std::fprintf(err, "device found but access denied: %s\n", path);
  }
  // The advice uses the requested ids, not those of each refused path.
  if (denied > 0) std::fputs(zisp::hid::accessDeniedAdvice(vid, pid).c_str(), err);
  ZTR_Close_HID();

  // Same order as the bench view: listed devices win over denials, and denials over nothing found.
  if (count > 0) return kExitOk;
  if (denied > 0) return kExitAccessDenied;
  std::fprintf(err, "Can't Find USB HID Device!!\n");
  std::fprintf(err, "(no device %04X:%04X with %d-byte feature reports)\n", vid, pid, size);
  return kExitNoDevice;
}

}  // namespace zisp::cli
