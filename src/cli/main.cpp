// zantrel-isp-cli: the tool's operations from a shell, for scripts, service
// benches and the simulator demo.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/exit_codes.h"
#include "hid/hid_platform.h"

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: zantrel-isp-cli [--record-link FILE] COMMAND [options]\n\n"
               "  --record-link FILE  write every transfer with the devices to FILE (as ZISP_RECORD)\n\n"
               "Commands:\n");
  for (const auto& c : zisp::cli::commandTable()) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  std::fprintf(out,
               "\nEnvironment:\n"
               "  ZISP_VIRTUAL_HID  socket of a virtual HID bus (zantrel-isp-sim) to use instead of hidraw\n"
               "  ZISP_DEBUG        trace areas to write to standard error, e.g. \"hid\" or \"all\"\n"
               "  ZISP_RECORD       file to record the device link to (JSON lines, mode 0600; it holds\n"
               "                    the reports as sent, the ISP password included);\n"
               "                    zantrel-isp-sim --replay FILE serves it back\n"
               "\nExit status 73: the recording file could not be made.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // --record-link is recognized only as the very first argument. It needs a non-empty path and a
  // command after it, so argc must be at least 4; otherwise usage goes to stderr with status 64.
  if (argc >= 2 && !std::strcmp(argv[1], "--record-link")) {
    if (argc < 4 || !*argv[2]) {
      usage(stderr);
      return zisp::cli::kExitUsage;
    }
    // The same path as the variable: the default platform picks it up.
    setenv("ZISP_RECORD", argv[2], 1);
    // Shifting past the option and its path lets the rest of main see the command at argv[1], as
    // if the option had not been given.
    argv += 2;
    argc -= 2;
  }
  // No command at all is a usage error, so help goes to stderr with status 64. An explicit help
  // request prints to stdout and succeeds.
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
      !std::strcmp(argv[1], "help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? zisp::cli::kExitUsage : zisp::cli::kExitOk;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("zantrel-isp-cli %s\n", ZISP_VERSION);
    return zisp::cli::kExitOk;
  }
  // This is checked before any command runs, so a recording file that cannot be made ends the
  // process with 73 rather than letting a command start.
  if (const std::string problem = zisp::hid::recordingProblem(); !problem.empty()) {
    std::fprintf(stderr, "zantrel-isp-cli: %s\n", problem.c_str());
    return zisp::cli::kExitCantCreate;
  }
  // These are the arguments after the command name; each command parses its own.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : zisp::cli::commandTable()) {
    // The first row whose name matches runs with stdout and stderr, and its return value becomes
    // the process's exit status.
    if (c.name == std::string(argv[1])) return c.run(args, stdout, stderr);
  }
  std::fprintf(stderr, "zantrel-isp-cli: unknown command \"%s\"\n", argv[1]);
  usage(stderr);
  return zisp::cli::kExitUsage;
}
