// zantrel-isp-cli list: enumerates through the device link as Start and
// Device information do, and explains an empty result.
#include <string>

#include "cli/cli_options.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "hid/access_advice.h"
#include "hid/ztr_hid.h"

namespace zisp::cli {

int runList(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  uint16_t vid = 0x0C45, pid = 0x7300;
  int size = 8;
  OptionReader options(args);
  std::string name, value;
  while (options.next(name, value)) {
    std::optional<uint16_t> id;
    if ((name == "vid" || name == "pid") && (id = parseUsbId(value))) {
      (name == "vid" ? vid : pid) = *id;
    } else if (name == "size" && (value == "8" || value == "64")) {
      size = std::stoi(value);
    } else {
      std::fprintf(err, "list: bad option --%s %s\n", name.c_str(), value.c_str());
      return kExitUsage;
    }
  }
  if (!options.error().empty()) {
    std::fprintf(err, "list: %s\n", options.error().c_str());
    return kExitUsage;
  }

  ZTR_Set_Report_Length(size);
  const bool found = ZTR_Open_HID(vid, pid) == 0;
  const int count = found ? ZTR_Get_Device_Count() : 0;
  for (int i = 0; i < count; ++i) {
    ZTR_HID_DEVICE dev{};
    if (!ZTR_Get_Device(i, &dev)) continue;
    std::fprintf(out, "%d  serial %s  VID %04X  PID %04X  version %04X  path %s\n", dev.index, dev.serial,
                 dev.attributes.VendorID, dev.attributes.ProductID, dev.attributes.VersionNumber, dev.path);
  }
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
  if (denied > 0) std::fputs(zisp::hid::accessDeniedAdvice(vid, pid).c_str(), err);
  ZTR_Close_HID();

  if (count > 0) return kExitOk;
  if (denied > 0) return kExitAccessDenied;
  std::fprintf(err, "Can't Find USB HID Device!!\n");
  std::fprintf(err, "(no device %04X:%04X with %d-byte feature reports)\n", vid, pid, size);
  return kExitNoDevice;
}

}  // namespace zisp::cli
