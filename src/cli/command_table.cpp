#include "cli/command.h"

namespace zisp::cli {

std::span<const Command> commandTable() {
  static const Command kCommands[] = {
      {"list", "[--vid HEX] [--pid HEX] [--size 8|64]",
       "list the attached devices of a VID/PID whose feature reports have that payload size", runList},
  };
  return kCommands;
}

}  // namespace zisp::cli
