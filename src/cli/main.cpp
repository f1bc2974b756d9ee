// zantrel-isp-cli: the tool's operations from a shell, for scripts, service
// benches and the simulator demo.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/exit_codes.h"

namespace {

void usage(std::FILE* out) {
  std::fprintf(out, "Usage: zantrel-isp-cli COMMAND [options]\n\nCommands:\n");
  for (const auto& c : zisp::cli::commandTable()) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  std::fprintf(out,
               "\nEnvironment:\n"
               "  ZISP_VIRTUAL_HID  socket of a virtual HID bus (zantrel-isp-sim) to use instead of hidraw\n"
               "  ZISP_DEBUG        trace areas to write to standard error, e.g. \"hid\" or \"all\"\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? zisp::cli::kExitUsage : zisp::cli::kExitOk;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("zantrel-isp-cli %s\n", ZISP_VERSION);
    return zisp::cli::kExitOk;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : zisp::cli::commandTable()) {
    if (c.name == std::string(argv[1])) return c.run(args, stdout, stderr);
  }
  std::fprintf(stderr, "zantrel-isp-cli: unknown command \"%s\"\n", argv[1]);
  usage(stderr);
  return zisp::cli::kExitUsage;
}
