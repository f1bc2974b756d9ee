// zantrel-isp-cli chips: every chip name the tool accepts, with its family.
#include <algorithm>
#include <cstring>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "image/chip_catalogue.h"

namespace zisp::cli {

int runChips(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  CliArgs options;
  // No value options are declared, so only --json and --help are accepted and anything else gives
  // the usage exit code.
  if (!options.parse(args, {}, {"json", "help"})) {
    std::fprintf(err, "chips: %s\n", options.error().c_str());
    return kExitUsage;
  }
  if (options.has("help")) {
    std::fprintf(out, "Usage: zantrel-isp-cli chips [--json]\nLists every chip name with its family code.\n");
    return kExitOk;
  }
  // Rows come from ChipFamilyTable; ShownChipNames only sets the offered mark, so chips missing
  // from the chip list are still printed.
  const auto shown = ShownChipNames();
  const bool json = options.has("json");
  if (json) std::fputs("[", out);
  bool first = true;
  for (const ChipFamilyEntry& entry : ChipFamilyTable) {
    // Names are compared by content with strcmp, since the two lists need not share the same
    // pointers.
    const bool offered = std::any_of(
        shown.begin(), shown.end(), [&](const char* name) { return std::strcmp(name, entry.chipName) == 0; });
    const int payload = ReportLengthForFamily(entry.familyCode);
    if (json) {
      std::fprintf(out, "%s{\"chip\":%s,\"family\":%d,\"reportBytes\":%d,\"inChipList\":%s}",
                   first ? "" : ",", jsonString(entry.chipName).c_str(), entry.familyCode, payload,
                   offered ? "true" : "false");
    } else {
      std::fprintf(out, "%-12s family %2d  %2d-byte reports  %s%s\n", entry.chipName, entry.familyCode,
                   payload, IsFamily32(entry.familyCode) ? "HEX/BIN image" : "KX6 file",
                   offered ? "" : "  (not offered in the CHIP LIST)");
    }
    // first only decides the comma written before each JSON object after the first.
    first = false;
  }
  if (json) std::fputs("]\n", out);
  return kExitOk;
}

}  // namespace zisp::cli
