// zantrel-isp-cli station: a production bench. Waits for units, programs each
// new unit as it is plugged in, one status line per lane and running pass/fail
// counters on a terminal (plain lines elsewhere, JSON lines with --json), a
// record line per unit with --record. Ctrl-C lets the running lanes finish.
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/run_events.h"
#include "cli/unit_recording.h"
#include "common/os.h"
#include "engine/device_lookup.h"
#include "engine/station.h"
#include "engine/unit_record.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"
#include "image/rolling_code_ledger.h"

namespace zisp::cli {

namespace {

// Printed to the output stream only for --help, which returns 0 before the settings are read.
constexpr const char* kStationUsage =
    "Usage: zantrel-isp-cli station --chip NAME --file PATH [options]\n"
    "Waits for units and programs each new unit as it is plugged in, until Ctrl-C.\n"
    "A unit is programmed once while it stays plugged in; unplug it (for a moment)\n"
    "before a unit on that port counts as new. Ctrl-C finishes the running units,\n"
    "then stops; a second Ctrl-C ends at once.\n"
    "\n"
    "  --chip NAME            chip name (\"zantrel-isp-cli chips\" lists them)\n"
    "  --file PATH            KX6 file for KX6P chips, Intel HEX or BIN image for KX48P chips\n"
    "  --lanes N              serve at most N USB ports, the first found (default 8)\n"
    "  --count N              stop after N units (default: until Ctrl-C)\n"
    "  --record FILE          append one JSON line per unit to FILE\n"
    "  --rolling-code on|off  give every unit that receives data its own rolling value (default off)\n"
    "  --vid HEX, --pid HEX   ids of a unit in its user firmware (default 0C45:7903); units in\n"
    "                         the chip's boot loader are taken too\n"
    "  --password DIGITS      ISP password, 8 decimal digits (default: the built-in one)\n"
    "  --security 0..3        code-security level (default 0)\n"
    "  --yes                  answer the X'tal question with yes (default: no, the unit fails)\n"
    "  --json                 one JSON line per event (deviceStarted, progress, deviceFinished,\n"
    "                         laneEmptied) and a last line stationFinished\n"
    "\n"
    "Exit status: 0 every unit programmed and verified; 1 a unit failed; 64 bad arguments;\n"
    "65 unusable firmware file; 74 record file not written.\n";

// Set only while station.run() executes, so the signal handler has something to stop; runStation
// clears it afterwards.
Station* g_station = nullptr;

// The first Ctrl-C asks the station to stop, so units that are running finish. Putting back the
// default handler makes a second Ctrl-C end the process.
void onInterrupt(int) {
  if (g_station != nullptr) g_station->stop();
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends at once
}

// Four uppercase hex digits, zero-padded: 0x0C45 gives "0C45", 0x1A gives "001A".
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// What the bench shows: a block of lane lines and counters redrawn in place
// on a terminal, plain lines otherwise, or JSON lines.
class StationConsole : public StationFrontEnd {
 public:
  // Chosen in runStation: Json with --json, Terminal when the output stream is a terminal, Plain
  // otherwise.
  enum class Mode { Terminal, Plain, Json };

  StationConsole(std::FILE* out, std::FILE* err, Mode mode, bool xtalYes)
      : out_(out), err_(err), mode_(mode), xtalYes_(xtalYes) {}

  // runStation sets these after construction: the record file and the fields shared by every
  // record line, and the station, which a failed record line stops.
  UnitRecordFile* record = nullptr;
  UnitRecord recordBase;
  Station* station = nullptr;

  // Every callback holds lock_, so lane state, counters and printed lines stay consistent when
  // callbacks overlap. Each new unit resets its lane's throttle.
  void unitStarted(const StationUnit& unit) override {
    std::lock_guard<std::mutex> lock(lock_);
    LaneView& view = lane(unit.lane);
    view.throttle.reset();
    view.text = "unit " + std::to_string(unit.number) + " starting";
    if (mode_ == Mode::Json) emit(DeviceStartedEvent(subject(unit)));
    if (mode_ == Mode::Plain) say("unit " + std::to_string(unit.number) + " on " + unit.lane + ": started");
    redraw();
  }

  // The stage is passed to the throttle before the check. An update the throttle does not find
  // worth reporting changes neither the lane text nor the screen.
  void unitProgress(const StationUnit& unit, const std::string& stage, int percent) override {
    std::lock_guard<std::mutex> lock(lock_);
    LaneView& view = lane(unit.lane);
    view.throttle.setStage(stage);
    if (!view.throttle.worthReporting(percent)) return;
    view.text = "unit " + std::to_string(unit.number) + " " + (stage.empty() ? "starting" : stage) + " " +
                std::to_string(percent) + "%";
    if (mode_ == Mode::Json) emit(ProgressEvent(subject(unit), stage, percent));
    redraw();
  }

  // The record line is appended before lock_ is taken. A failed append sets recordFailed_ and
  // stops the station, and the unit is still counted below.
  void unitFinished(const StationUnit& unit) override {
    std::string recordError;
    if (record != nullptr && !record->append(recordOf(unit), &recordError)) {
      std::lock_guard<std::mutex> lock(lock_);
      recordFailed_ = true;
      std::fprintf(err_, "station: %s; stopping, the units from here on would not be recorded.\n",
                   recordError.c_str());
      if (station != nullptr) station->stop();
    }
    std::lock_guard<std::mutex> lock(lock_);
    // The conditional picks which counter to increment.
    ++(unit.programmed ? passed_ : failed_);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(unit.ended - unit.started).count();
    const std::string result = unit.programmed ? "passed" : "FAILED at " + FailureReasonText(unit.failure);
    // A unit is programmed once while it stays plugged in, so its lane keeps this text until
    // laneEmptied.
    lane(unit.lane).text = "unit " + std::to_string(unit.number) + " " + result + " - unplug it";
    if (mode_ == Mode::Json)
      emit(DeviceFinishedEvent(subject(unit), unit.programmed, unit.failure, took, unit.rollingValue));
    if (mode_ == Mode::Plain) {
      say("unit " + std::to_string(unit.number) + " on " + unit.lane + ": " + result +
          (unit.rollingValue.empty() ? "" : " (rolling value " + unit.rollingValue + ")") + "; " +
          counters());
    }
    redraw();
  }

  void laneEmptied(const std::string& laneName) override {
    std::lock_guard<std::mutex> lock(lock_);
    lane(laneName).text = "waiting for a unit";
    if (mode_ == Mode::Json) emit("{\"event\":\"laneEmptied\",\"lane\":" + jsonString(laneName) + "}\n");
    if (mode_ == Mode::Plain) say("lane " + laneName + ": unit taken away");
    redraw();
  }

  // Outside JSON mode the message goes to the error stream, in Plain mode as well. In Terminal
  // mode the next redraw starts fresh below the message, because drawn_ was set to 0.
  void laneRefused(const std::string& laneName, const std::string& why) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (mode_ == Mode::Json) {
      emit("{\"event\":\"laneRefused\",\"lane\":" + jsonString(laneName) + ",\"reason\":" + jsonString(why) +
           "}\n");
    } else {
      std::fprintf(err_, "station: lane %s left alone: %s\n", laneName.c_str(), why.c_str());
      drawn_ = 0;  // the message went below the block
    }
    redraw();
  }

  // Nobody is asked: --yes fixes the answer for every unit, and without it every such unit gets
  // no. Only outside JSON mode is the question echoed.
  bool askXtalQuestion(const StationUnit& unit, const std::string& text) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (mode_ != Mode::Json) {
      std::fprintf(err_, "station: unit %d on %s: %s %s\n", unit.number, unit.lane.c_str(), text.c_str(),
                   xtalYes_ ? "yes (--yes)" : "no (give --yes to continue such units)");
      drawn_ = 0;
      redraw();
    }
    return xtalYes_;
  }

  // Terminal mode adds nothing here, because the block already shows the final counters.
  void finish(const StationTotals& totals, int status) {
    std::lock_guard<std::mutex> lock(lock_);
    if (mode_ == Mode::Json) {
      emit("{\"event\":\"stationFinished\",\"units\":" + std::to_string(totals.units) +
           ",\"passed\":" + std::to_string(totals.passed) + ",\"failed\":" + std::to_string(totals.failed) +
           ",\"exitStatus\":" + std::to_string(status) + "}\n");
    } else if (mode_ == Mode::Plain) {
      say("station: " + counters());
    }
  }

  bool recordFailed() const { return recordFailed_; }

 private:
  struct LaneView {
    std::string text;
    ProgressThrottle throttle;
  };

  UnitEventSubject subject(const StationUnit& unit) const {
    UnitEventSubject s;
    s.unit = unit.number;
    s.lane = unit.lane;
    s.usbSerial = unit.usbSerial;
    return s;
  }

  // A copy of recordBase with the unit's fields filled in. The rolling value is kept only when the
  // unit received data, and the failure fields only for a unit that failed with a failure set.
  UnitRecord recordOf(const StationUnit& unit) const {
    UnitRecord r = recordBase;
    r.finishedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(unit.finishedAt.time_since_epoch()).count();
    r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(unit.ended - unit.started).count();
    r.lane = unit.lane;
    r.usbSerial = unit.usbSerial;
    r.vid = unit.vid;
    r.pid = unit.pid;
    r.rollingValue = unit.received ? unit.rollingValue : "";
    r.passed = unit.programmed;
    if (!unit.programmed && unit.failure.failed()) {
      r.failureStep = FailureStepName(unit.failure.step);
      r.failureReason = FailureReasonText(unit.failure);
    }
    return r;
  }

  // A lane gets a view the first time it is named, and order_ keeps that first-seen order for the
  // block; the map alone would list lanes sorted by name.
  LaneView& lane(const std::string& name) {
    auto it = lanes_.find(name);
    if (it == lanes_.end()) {
      order_.push_back(name);
      it = lanes_.emplace(name, LaneView{}).first;
    }
    return it->second;
  }

  // For example, 1 passed and 0 failed gives "1 unit, 1 passed, 0 failed"; any other total uses
  // "units".
  std::string counters() const {
    return std::to_string(passed_ + failed_) + (passed_ + failed_ == 1 ? " unit, " : " units, ") +
           std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed";
  }

  void emit(const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }
  void say(const std::string& line) { emit(line + "\n"); }

  // The block: one line per lane, then the counters; drawn over the last one.
  void redraw() {
    // ESC[nA moves the cursor up over the n lines drawn last time, and each \r ESC[2K clears a
    // line before it is written again. With 2 lanes the block is 3 lines, so the next redraw moves
    // up 3.
    if (mode_ != Mode::Terminal) return;
    std::string block;
    if (drawn_ > 0) block += "\x1b[" + std::to_string(drawn_) + "A";
    for (const std::string& name : order_) block += "\r\x1b[2K" + name + "  " + lanes_[name].text + "\n";
    block += "\r\x1b[2K" + counters() + "  (Ctrl-C stops after the running units)\n";
    drawn_ = static_cast<int>(order_.size()) + 1;
    emit(block);
  }

  std::FILE* out_;
  std::FILE* err_;
  Mode mode_;
  bool xtalYes_;
  std::mutex lock_;
  std::map<std::string, LaneView> lanes_;
  std::vector<std::string> order_;
  // The number of lines in the last block drawn; 0 makes the next block start where the cursor is.
  int drawn_ = 0;
  int passed_ = 0;
  int failed_ = 0;
  bool recordFailed_ = false;
};

// With --json, a stationFinished line with the error goes to the output stream first. The sentence
// always goes to the error stream, and the status is returned.
int Refuse(std::FILE* out, std::FILE* err, bool json, int status, const std::string& sentence) {
  if (json) {
    std::fprintf(out, "{\"event\":\"stationFinished\",\"error\":%s,\"exitStatus\":%d}\n",
                 jsonString(sentence).c_str(), status);
  }
  std::fprintf(err, "station: %s\n", sentence.c_str());
  return status;
}

// Digits only and at most 6 of them, so stoi stays within int; then the range check. Examples:
// "-1" fails the digit test, "1000000" fails the length test, and "65" for --lanes fails the
// range.
std::optional<int> Count(const std::string& text, int low, int high) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(text);
  if (n < low || n > high) return std::nullopt;
  return n;
}

// The settings of a station run from its options, or nullopt after the
// refusal has been reported (*status then holds the exit status).
std::optional<StationSettings> ReadStationSettings(const CliArgs& options, bool json, std::FILE* out,
                                                   std::FILE* err, int* status) {
  // Reports the refusal, leaves its status in *status for runStation to return, and yields
  // nothing.
  const auto refuse = [&](int code, const std::string& sentence) -> std::optional<StationSettings> {
    *status = Refuse(out, err, json, code, sentence);
    return std::nullopt;
  };
  const std::string chip = options.value("chip");
  const std::string file = options.value("file");
  if (chip.empty())
    return refuse(kExitUsage, "name the chip with --chip NAME (\"zantrel-isp-cli chips\" lists them).");
  const auto family = FindFamilyCode(chip);
  if (!family)
    return refuse(kExitUsage, "unknown chip \"" + chip + "\"; \"zantrel-isp-cli chips\" lists the names.");
  if (file.empty()) return refuse(kExitUsage, "name the firmware with --file PATH.");
  // --count 0, the default, means no limit; the usage describes that as running until Ctrl-C.
  const auto lanes = Count(options.value("lanes", "8"), 1, 64);
  if (!lanes) return refuse(kExitUsage, "--lanes takes a number of USB ports from 1 to 64.");
  const auto count = Count(options.value("count", "0"), 0, 999999);
  if (!count) return refuse(kExitUsage, "--count takes a number of units.");
  const std::string security = options.value("security", "0");
  if (security.size() != 1 || security[0] < '0' || security[0] > '3') {
    return refuse(kExitUsage, "--security takes a level from 0 to 3.");
  }
  const std::string rolling = options.value("rolling-code", "off");
  if (rolling != "on" && rolling != "off")
    return refuse(kExitUsage, "--rolling-code takes \"on\" or \"off\".");
  // ParseHexId gives the numeric id or nothing; the numbers are narrowed to 16 bits when stored.
  const auto vid = ParseHexId(options.value("vid", "0C45"));
  const auto pid = ParseHexId(options.value("pid", "7903"));
  if (!vid || !pid)
    return refuse(kExitUsage, "--vid and --pid take up to four hexadecimal digits, e.g. --vid 0C45.");

  StationSettings settings;
  settings.familyCode = *family;
  settings.targetVid = static_cast<uint16_t>(*vid);
  settings.targetPid = static_cast<uint16_t>(*pid);
  settings.securityLevel = security[0] - '0';
  settings.maxLanes = *lanes;
  settings.count = *count;
  uint8_t packed[4] = {};
  // CheckPassword fills the 4 bytes only in the form the station settings take; any other result
  // is refused with 64.
  if (CheckPassword(options.value("password", ZISP_DEFAULT_PASSWORD), packed) != PasswordCheck::Ok) {
    return refuse(kExitUsage, "the ISP password must be 8 decimal digits; give it with --password.");
  }
  std::copy(std::begin(packed), std::end(packed), settings.password.begin());
  return settings;
}

// The image as a run would program it: loaded, and for a KX6 file read
// again as Start does. Why it cannot be used, or nothing.
std::string LoadStationImage(FirmwareImage& image, const std::string& chip, const std::string& file,
                             int family) {
  // A KX6 image that loaded is read again with ReloadKx6Image, and a failure of that second read
  // is reported like a load failure. An empty string means the image is usable.
  LoadResult loaded = IsFamily32(family) ? LoadHexBinFile(image, chip, file) : LoadKx6File(image, chip, file);
  if (loaded.ok && !IsFamily32(family)) loaded = ReloadKx6Image(image);
  if (loaded.ok) return {};
  return "cannot use \"" + file + "\" for " + chip + " (" + loaded.message + "); give a valid " +
         (IsFamily32(family) ? "HEX or BIN image" : "KX6 file") + " with --file.";
}

// The boot-loader ids come from the family profile, printed as 0000 when the family has none. The
// tail depends on --count: ", N in all" for a limit, the Ctrl-C hint otherwise.
void PrintWaiting(std::FILE* out, const std::string& chip, const StationSettings& settings) {
  const FamilyProfile* profile = FindFamilyProfile(settings.familyCode);
  const int count = settings.count;
  std::fprintf(out, "station: waiting for %s units (%s:%s, or %s:%s in the boot loader)%s\n", chip.c_str(),
               Hex4(settings.targetVid).c_str(), Hex4(settings.targetPid).c_str(),
               Hex4(profile ? profile->bootVid : 0).c_str(), Hex4(profile ? profile->bootPid : 0).c_str(),
               count > 0 ? (", " + std::to_string(count) + " in all").c_str() : "; Ctrl-C stops");
  std::fflush(out);
}

}  // namespace

int runStation(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  CliArgs options;
  const bool parsed = options.parse(
      args,
      {"chip", "file", "lanes", "count", "record", "rolling-code", "vid", "pid", "password", "security"},
      {"yes", "json", "help"});
  // As in program, JSON is used only after a parse that succeeded.
  const bool json = parsed && options.has("json");
  if (!parsed) return Refuse(out, err, false, kExitUsage, options.error());
  if (options.has("help")) {
    std::fputs(kStationUsage, out);
    return kExitOk;
  }
  int refused = kExitUsage;
  std::optional<StationSettings> read = ReadStationSettings(options, json, out, err, &refused);
  if (!read) return refused;
  StationSettings settings = std::move(*read);
  // The settings do not keep these texts, so they are read again for the image, the rolling code
  // and the record.
  const std::string chip = options.value("chip");
  const std::string file = options.value("file");
  const std::string rolling = options.value("rolling-code", "off");
  const int family = settings.familyCode;

  FirmwareImage image;
  if (const std::string why = LoadStationImage(image, chip, file, family); !why.empty())
    return Refuse(out, err, json, kExitDataError, why);
  // The family's code buffer is copied into the settings, so the station holds its own bytes.
  const std::span<const uint8_t> buffer = image.code.bufferFor(family);
  settings.image.assign(buffer.begin(), buffer.end());

  // The ledger lives in this scope and settings.rolling points into it, so it outlives
  // station.run() and can be closed afterwards.
  std::optional<RollingCodeLedger> ledger;
  if (rolling == "on") {
    if (!image.m_bRollingCode) {
      return Refuse(out, err, json, kExitDataError,
                    "the rolling code needs its settings file \"" + image.m_strIniPath +
                        "\" beside the firmware; create it or use --rolling-code off.");
    }
    ledger.emplace(image.m_strIniPath, family);
    settings.rolling = &*ledger;
  }

  UnitRecordFile record;
  // JSON wins over a terminal; the choice depends on the output stream only.
  const StationConsole::Mode mode = json                  ? StationConsole::Mode::Json
                                    : os::IsTerminal(out) ? StationConsole::Mode::Terminal
                                                          : StationConsole::Mode::Plain;
  StationConsole console(out, err, mode, options.has("yes"));
  if (options.has("record")) {
    std::string why;
    // A record file that cannot be opened stops the command with 74 before the waiting begins.
    if (!record.open(options.value("record"), &why)) return Refuse(out, err, json, kExitIoError, why + ".");
    console.record = &record;
    console.recordBase = RunRecordBase(chip, file, settings.securityLevel);
  }

  if (mode != StationConsole::Mode::Json) PrintWaiting(out, chip, settings);

  // The settings are moved into the station. Giving the console the station lets a failed record
  // line stop the run.
  Station station(std::move(settings), console);
  console.station = &station;
  g_station = &station;
  // The handler is installed only around run(), and the handler that was there before is put back
  // afterwards.
  const auto previous = std::signal(SIGINT, onInterrupt);
  const StationTotals totals = station.run();
  std::signal(SIGINT, previous);
  g_station = nullptr;

  if (ledger) {
    // Closing the ledger returns the rolling values that were given out but never used; they are
    // printed as warnings only.
    const std::vector<std::string> gaps = ledger->close();
    for (const std::string& value : gaps) {
      std::fprintf(err,
                   "station: rolling value %s was given out to a unit that took no data and is not used\n",
                   value.c_str());
    }
  }
  // A failed record line beats failed units: 74 before 1, and 0 only when neither happened.
  const int status = console.recordFailed() ? kExitIoError : totals.failed > 0 ? kExitFailure : kExitOk;
  console.finish(totals, status);
  return status;
}

}  // namespace zisp::cli
