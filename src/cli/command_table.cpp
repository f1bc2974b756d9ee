/*
 * Holds the one table of subcommands. main searches it by exact name to dispatch and prints its
 * usage and summary texts, in table order, for help. Adding a command means adding a row here that
 * points at its run function.
 */
#include "cli/command.h"

namespace zisp::cli {

std::span<const Command> commandTable() {
  // A function-local static array is built once and lives for the whole program, so the span
  // returned below never dangles. A summary's embedded newline followed by six blanks continues
  // that summary on a second help line, aligned with the first.
  static const Command kCommands[] = {
      {"list", "[--json] | [--vid HEX] [--pid HEX] [--size 8|64]",
       "list every attached device of the tool with its lane (USB port), ids, version and mode;\n"
       "      with ids or a size: the devices of that VID/PID and payload size, as a run finds them",
       runList},
      {"chips", "[--json]", "list every chip name the tool accepts, with its family", runChips},
      {"info", "[--chip NAME] [--vid HEX] [--pid HEX] [--json]",
       "show the VID, PID and revision of the attached device", runInfo},
      {"program", "--chip NAME --file PATH [--device N | --all] [options, see program --help]",
       "program a firmware file into the attached devices and verify them", runProgram},
      {"station", "--chip NAME --file PATH [--lanes N] [--record FILE] [--count N] [--json]",
       "production bench: program each unit as it is plugged in, until Ctrl-C (see station --help)",
       runStation},
      {"report", "FILE [--json]",
       "sum up a record file of program --record: units, passed, failed by reason, rate", runReport},
  };
  return kCommands;
}

}  // namespace zisp::cli
