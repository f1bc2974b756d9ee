// zantrel-isp-cli report: the summary of a record file that program --record
// (and a station) appended to.
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "engine/unit_record.h"

namespace zisp::cli {

// Every argument starting with "--" is read as an option and every other argument as a file, so
// --json may come before or after the file.
int runReport(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  std::vector<std::string> files;
  std::vector<std::string> options;
  for (const std::string& a : args) (a.rfind("--", 0) == 0 ? options : files).push_back(a);
  CliArgs parsed;
  // Only --json and --help are accepted, and at most one file; any other case exits with 64.
  if (!parsed.parse(options, {}, {"json", "help"}) || files.size() > 1) {
    std::fprintf(err, "report: %s\n", files.size() > 1 ? "give one record file" : parsed.error().c_str());
    return kExitUsage;
  }
  // With --help the usage goes to the output stream and exits 0; with no file it goes to the error
  // stream and exits 64.
  if (parsed.has("help") || files.empty()) {
    std::fprintf(parsed.has("help") ? out : err,
                 "Usage: zantrel-isp-cli report FILE [--json]\n"
                 "Sums up a record file written by program --record: units, passed, failed by\n"
                 "reason, and units per hour from the first unit's start to the last one's end.\n");
    return parsed.has("help") ? kExitOk : kExitUsage;
  }
  std::string error;
  // A file that cannot be summarised exits with 65, with the error text the summary gave.
  const auto s = SummariseUnitRecordFile(files[0], &error);
  if (!s) {
    std::fprintf(err, "report: %s\n", error.c_str());
    return kExitDataError;
  }
  if (parsed.has("json")) {
    std::string by;
    // Each failure reason becomes a key of the "failedBy" object, with its count as the value.
    for (const auto& [reason, count] : s->failedBy) {
      by += (by.empty() ? "" : ",") + jsonString(reason) + ":" + std::to_string(count);
    }
    std::fprintf(
        out,
        "{\"units\":%d,\"passed\":%d,\"failed\":%d,\"failedBy\":{%s},\"hours\":%.4f,\"ratePerHour\":%.1f,"
        "\"unreadableLines\":%d}\n",
        s->units, s->passed, s->failed, by.c_str(), s->hours, s->ratePerHour, s->unreadableLines);
  } else {
    std::fprintf(out, "units:  %d\npassed: %d\nfailed: %d\n", s->units, s->passed, s->failed);
    for (const auto& [reason, count] : s->failedBy) std::fprintf(out, "  %4d  %s\n", count, reason.c_str());
    // A span of zero hours prints no rate, so no value is divided by an empty span.
    if (s->hours > 0) {
      std::fprintf(out, "rate:   %.1f units per hour (over %.2f hours)\n", s->ratePerHour, s->hours);
    } else {
      std::fprintf(out, "rate:   - (no time span recorded)\n");
    }
    if (s->unreadableLines > 0) {
      std::fprintf(out,
                   "%d line(s) are not whole records (a line cut short by a crash, or other text); "
                   "they are not counted.\n",
                   s->unreadableLines);
    }
  }
  return kExitOk;
}

}  // namespace zisp::cli
