#include "cli/command.h"

namespace zisp::cli {

std::span<const Command> commandTable() {
  static const Command kCommands[] = {
      {"list", "[--vid HEX] [--pid HEX] [--size 8|64]",
       "list the attached devices of a VID/PID whose feature reports have that payload size", runList},
      {"chips", "[--json]", "list every chip name the tool accepts, with its family", runChips},
      {"info", "[--chip NAME] [--vid HEX] [--pid HEX] [--json]",
       "show the VID, PID and revision of the attached device", runInfo},
      {"program", "--chip NAME --file PATH [--device N | --all] [options, see program --help]",
       "program a firmware file into the attached devices and verify them", runProgram},
  };
  return kCommands;
}

}  // namespace zisp::cli
