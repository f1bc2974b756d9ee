#pragma once
// One subcommand of zantrel-isp-cli. A command parses its own arguments,
// writes its results to out and its complaints to err, and returns an exit
// status (exit_codes.h). Add a command: write cmd_<name>.cpp with its run
// function and put a row into command_table.cpp.
#include <cstdio>
#include <span>
#include <string>

namespace zisp::cli {

struct Command {
  const char* name;
  const char* usage;    // arguments after the name, for the help text
  const char* summary;  // one line
  int (*run)(std::span<const std::string> args, std::FILE* out, std::FILE* err);
};

std::span<const Command> commandTable();

int runList(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int runChips(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int runInfo(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int runProgram(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int runStation(std::span<const std::string> args, std::FILE* out, std::FILE* err);
int runReport(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace zisp::cli
