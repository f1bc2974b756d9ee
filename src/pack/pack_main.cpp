// zantrel-isp-pack: makes an upgrade package from the window program and
// lists what a package carries.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/os.h"
#include "pack/package_builder.h"

namespace {

namespace fs = std::filesystem;

// Printed to stdout for --help.
void Usage(FILE* out) {
  std::fputs(
      "Usage: zantrel-isp-pack -o PACKAGE [options]\n"
      "       zantrel-isp-pack --list PACKAGE\n"
      "\n"
      "Builds an upgrade package: the window program with the package resources\n"
      "appended. Only the resources whose option is given are written.\n"
      "\n"
      "  -o, --output FILE      the package to write\n"
      "  --base FILE            program to carry the package (default: zantrel-isp\n"
      "                         beside this tool)\n"
      "  --image FILE           firmware: a .KX6 file for an 8-bit chip, a .hex file\n"
      "                         for a 32-bit chip, any other file as raw image bytes\n"
      "  --chip NAME            chip name from the chip catalogue\n"
      "  --password DIGITS      ISP password, 8 decimal digits\n"
      "  --vid HEX, --pid HEX   target VID and PID, 4 hexadecimal digits each\n"
      "  --settings PATH        settings folder (holding Settings/UISettings.ini) or zip\n"
      "  --security LEVEL       code-security level 0..3\n"
      "  --binary FILE          extra data carried as resource BINARY 170\n"
      "  --build-time TEXT      build time to record (default: now)\n"
      "  --tool                 write the tool marker instead of a package: the\n"
      "                         program opens as the tool (Load File, CHIP LIST)\n"
      "  --list FILE            show the package resources of FILE\n"
      "  -h, --help             this text\n",
      out);
}

// Looks beside this tool when its own location is known; otherwise the bare name is resolved from
// the working directory.
fs::path DefaultBase() {
  const std::optional<fs::path> self = zisp::os::OwnProgramLocation();
  return self ? self->parent_path() / "zantrel-isp" : fs::path("zantrel-isp");
}

}  // namespace

int main(int argc, char** argv) {
  zisp::pack::PackageOptions options;
  options.baseExecutable = DefaultBase();
  std::string output;
  std::string list;
  // Only -h, --help and --tool stand alone; every other argument takes the next one as its value.
  // An unknown option is therefore reported only after its value is consumed, and any other
  // argument in last place is refused as lacking a value. When an option is repeated, the last
  // value wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--tool") {
      options.tool = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zantrel-isp-pack: %s is not an option that stands alone.\n", arg.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "-o" || arg == "--output") output = value;
    else if (arg == "--base") options.baseExecutable = value;
    else if (arg == "--image") options.image = fs::path(value);
    else if (arg == "--chip") options.chipName = value;
    else if (arg == "--password") options.password = value;
    else if (arg == "--vid") options.vid = value;
    else if (arg == "--pid") options.pid = value;
    else if (arg == "--settings") options.settings = fs::path(value);
    else if (arg == "--binary") options.binaryBlob = fs::path(value);
    else if (arg == "--build-time") options.buildTime = value;
    else if (arg == "--list") list = value;
    else if (arg == "--security") {
      // The whole value must parse in base 10 and fit in an int. "2" gives 2, while "2x" or ""
      // give -1, which MakePackageResources refuses as outside 0..3, just as it refuses "7".
      char* end = nullptr;
      const long level = std::strtol(value.c_str(), &end, 10);
      options.codeSecurity = (end && *end == '\0' && !value.empty() && level >= INT_MIN && level <= INT_MAX)
                                 ? static_cast<int>(level)
                                 : -1;
    } else {
      std::fprintf(stderr, "zantrel-isp-pack: unknown option %s (see --help).\n", arg.c_str());
      return 2;
    }
  }

  // --list takes precedence over -o and all build options: the listing returns before anything is
  // built.
  if (!list.empty()) {
    const auto listed = zisp::pack::ListPackage(list);
    std::fputs(listed.text.c_str(), stdout);
    return listed.ok ? 0 : 1;
  }
  if (output.empty()) {
    std::fputs("zantrel-isp-pack: name the package to write with -o (see --help).\n", stderr);
    return 2;
  }
  // BuildPackage checks every option, so only the presence of -o is checked here.
  const auto built = zisp::pack::BuildPackage(options, output);
  if (!built.ok) {
    std::fprintf(stderr, "zantrel-isp-pack: %s\n", built.error.c_str());
    return 1;
  }
  if (options.tool) std::printf("%s: tool marker written\n", output.c_str());
  else std::printf("%s: package with %zu resources written\n", output.c_str(), built.resources.size());
  return 0;
}
