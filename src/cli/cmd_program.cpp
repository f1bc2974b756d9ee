// zantrel-isp-cli program: the tool-mode Start from a shell. Loads the file as
// Load File does, then runs exactly the window's Start and end-of-run logic
// (RunControl) with the engine, and reports every device.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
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
#include "engine/failure_reason.h"
#include "engine/reporting.h"
#include "engine/run_control.h"
#include "hid/device_lane.h"
#include "hid/hid_link.h"
#include "hid/ztr_hid.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"

namespace zisp::cli {

namespace {

// Printed to standard output only for --help, which returns 0 before any other option is checked;
// the exit statuses it lists are the ones the Report calls below return.
constexpr const char* kProgramUsage =
    "Usage: zantrel-isp-cli program --chip NAME --file PATH [options]\n"
    "Programs the firmware file into the attached devices, as Start does in tool mode.\n"
    "\n"
    "  --chip NAME            chip name (\"zantrel-isp-cli chips\" lists them)\n"
    "  --file PATH            KX6 file for KX6P chips, Intel HEX or BIN image for KX48P chips\n"
    "  --vid HEX, --pid HEX   ids to look for (default 0C45:7903, then the chip's boot-loader ids)\n"
    "  --password DIGITS      ISP password, 8 decimal digits (default: the built-in one)\n"
    "  --security 0..3        code-security level (default 0)\n"
    "  --device N             program device N of the list (repeatable; needed when several\n"
    "                         devices are attached, unless --all)\n"
    "  --all                  program every attached device\n"
    "  --parallel             program the selected devices at the same time (gang), each on a\n"
    "                         link of its own; each takes its own rolling value\n"
    "  --rolling-code on|off  write and advance the rolling code (default off)\n"
    "  --yes, --no            answer the X'tal question unattended\n"
    "  --json                 machine-readable output: one JSON line per event (deviceStarted,\n"
    "                         progress, deviceFinished) and a last line runFinished\n"
    "  --record FILE          append one JSON line per device to FILE (\"zantrel-isp-cli report\"\n"
    "                         sums it up)\n"
    "\n"
    "Exit status: 0 every selected device programmed and verified; 1 programming failed;\n"
    "64 bad arguments; 65 unusable firmware file; 69 no device, or the device went away during\n"
    "the run; 73 device lock not possible; 74 record file not written, or a USB transfer failed\n"
    "(I/O error, stall); 75 device busy (another program runs on it; retry later); 77 device\n"
    "not accessible.\n";

// One entry per finished device, appended by deviceFinished in the order the devices end; the JSON
// runFinished line turns these into its "devices" array.
struct DeviceLine {
  int index;
  std::string serial;
  bool programmed;
  FailureReason failure;  // empty when programmed
};

// The terminal side of a run: progress bar, one line per device, the X'tal
// question; with --json the event lines instead of the bar and the device
// lines. Called from the worker thread; the main thread waits for the end.
class CliFrontEnd : public EngineFrontEnd {
 public:
  // parallel: the devices run at once; no progress bar (it shows one device).
  // link: the run's link, whose device table names the devices.
  CliFrontEnd(const hid::HidLink& link, std::FILE* out, std::FILE* err, bool json,
              std::optional<bool> xtalAnswer, bool parallel)
      : link_(link),
        out_(out),
        err_(err),
        json_(json),
        xtalAnswer_(xtalAnswer),
        bar_(!json && !parallel && os::IsTerminal(err)) {}

  // These two calls carry no index, so they apply to current_, the device most recently passed to
  // deviceStarting.
  void setProgress(int percent) override { setDeviceProgress(current_, percent); }
  void setStage(int stage) override { setDeviceStage(current_, stage); }
  // A gang's devices report one call at a time, each with its index.
  void setDeviceProgress(int index, int percent) override {
    // The bar is redrawn on every call because drawBar skips unchanged values itself; the JSON
    // line, by contrast, goes out only when the device's throttle judges the new percent worth a
    // line.
    Device& d = device(index);
    d.percent = percent;
    drawBar();
    if (json_ && d.throttle.worthReporting(percent))
      emit(ProgressEvent(d.subject, d.throttle.stage(), percent));
  }
  void setDeviceStage(int index, int stage) override {
    Device& d = device(index);
    // StageName can give nothing for a stage it does not name; the previous stage text is then
    // kept, and the throttle is told that same text.
    if (const char* name = StageName(stage)) d.stage = name;
    d.throttle.setStage(d.stage);
    drawBar();
  }
  // endBar first, so the message starts on a line of its own and does not continue the bar drawn
  // with a carriage return.
  void showReturnBootModeFailed() override {
    endBar();
    std::fprintf(err_, "%s\n", kReturnBootModeFailedText);
  }
  // An answer from --yes or --no wins and is echoed. Otherwise the user is asked only when both
  // stdin and the error stream are terminals. Only a reply starting with y or Y counts as yes, so
  // an empty line or end of input means no. With no terminal the answer is no.
  bool askXtalQuestion(const std::string& text) override {
    endBar();
    if (xtalAnswer_) {
      std::fprintf(err_, "%s %s\n", text.c_str(), *xtalAnswer_ ? "yes (--yes)" : "no (--no)");
      return *xtalAnswer_;
    }
    if (os::IsTerminal(stdin) && os::IsTerminal(err_)) {
      std::fprintf(err_, "%s [y/N] ", text.c_str());
      std::fflush(err_);
      char line[16] = {};
      const bool yes = std::fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y');
      return yes;
    }
    std::fprintf(err_, "%s\nNo answer on a terminal: the device is skipped; answer with --yes or --no.\n",
                 text.c_str());
    return false;
  }
  // The recorder is told first, so its record of the device begins before anything is shown.
  void deviceStarting(int index) override {
    if (recorder) recorder->deviceStarting(index);
    current_ = index;
    Device& d = device(index);
    // Wiping the slot keeps the last device's percent, stage and throttle from carrying over into
    // this one. If the link's table has no entry for the index, the subject keeps only the index,
    // and the serial shown later is empty.
    d = Device{};
    d.started = std::chrono::steady_clock::now();
    d.subject.index = index;
    ZTR_HID_DEVICE dev{};
    if (link_.device(index, &dev)) {
      d.subject.lane = hid::DeviceLane(dev.path);
      d.subject.serial = dev.serial;
      d.subject.usbSerial = link_.platform()->usbSerialNumber(dev.path);
    }
    if (json_) emit(DeviceStartedEvent(d.subject));
    drawBar();
  }
  // The device line goes to the output stream while the bar goes to the error stream. The time
  // taken is measured from the moment deviceStarting reset this slot.
  void deviceFinished(int index, bool programmed, const FailureReason& failure) override {
    if (recorder) recorder->deviceFinished(index);
    endBar();
    const Device& d = device(index);
    // The serial comes from the subject filled in deviceStarting, so it is empty when the link
    // could not name the device.
    lines.push_back({index, d.subject.serial, programmed, failure});
    if (json_) {
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - d.started);
      emit(DeviceFinishedEvent(d.subject, programmed, failure, took.count(), ""));
    } else {
      const std::string result =
          programmed ? std::string("programmed and verified") : "FAILED at " + FailureReasonText(failure);
      std::fprintf(out_, "device %d (%s): %s\n", index, d.subject.serial.c_str(), result.c_str());
      std::fflush(out_);
    }
  }
  // Runs on the worker thread. The outcome is stored under the mutex before the notify, so
  // waitFinished cannot miss it even when this call comes first.
  void runFinished(const RunOutcome& outcome) override {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
    done_.notify_all();
  }

  // Blocks the calling thread until runFinished has stored an outcome. The predicate also covers
  // spurious wakeups and an outcome stored before the wait began.
  RunOutcome waitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }

  std::vector<DeviceLine> lines;
  // Set only with --record; while it is null, the start and finish calls skip the recorder.
  RunRecorder* recorder = nullptr;  // --record

 private:
  void emit(const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }
  // What is shown of each device (by its index in the device table).
  struct Device {
    int percent = 0;
    std::string stage;
    UnitEventSubject subject;
    ProgressThrottle throttle;
    std::chrono::steady_clock::time_point started;
  };
  // The index is reduced modulo the table size, so any index picks one of the fixed slots instead
  // of reading past the array.
  Device& device(int index) { return devices_[static_cast<size_t>(index) % devices_.size()]; }

  // bar_ was fixed at construction: no JSON, no parallel run, and an error stream that is a
  // terminal.
  void drawBar() {
    if (!bar_) return;
    const Device& d = device(current_);
    // Redraw only what changed: the sequences report progress per report.
    if (drawn_ && d.percent == drawnPercent_ && d.stage == drawnStage_ && current_ == drawnDevice_) return;
    drawnPercent_ = d.percent;
    drawnStage_ = d.stage;
    drawnDevice_ = current_;
    constexpr int kWidth = 30;
    // For example, 50% gives 50*30/100 = 15 '#' and 15 spaces, and 33% gives 9 and 21; %.*s takes
    // that many characters of the 30 '#' and %*s pads the rest.
    const int filled = d.percent * kWidth / 100;
    // The leading \r redraws over the same line; %-14s pads the stage so that a shorter stage name
    // covers the tail of a longer one.
    std::fprintf(err_, "\rdevice %d [%.*s%*s] %3d%% %-14s", current_, filled,
                 "##############################", kWidth - filled, "", d.percent, d.stage.c_str());
    std::fflush(err_);
    drawn_ = true;
  }
  // The newline is written only when a bar is on the line. Clearing drawn_ makes the next drawBar
  // draw even when the values match the last ones drawn.
  void endBar() {
    if (drawn_) std::fputc('\n', err_);
    drawn_ = false;
  }

  const hid::HidLink& link_;
  std::FILE* out_;
  std::FILE* err_;
  bool json_;
  std::optional<bool> xtalAnswer_;
  bool bar_;
  // drawn_ says a bar is on the current line; the three drawn* fields below hold what it shows, so
  // drawBar can skip a redraw that would change nothing.
  bool drawn_ = false;
  int drawnPercent_ = -1;
  int drawnDevice_ = -1;
  std::string drawnStage_;
  int current_ = 0;
  // One slot per possible entry of the link's device table, addressed through device().
  std::array<Device, ZTR_MAX_DEVICES> devices_{};
  std::mutex mutex_;
  std::condition_variable done_;
  // Empty until runFinished; written and read only under mutex_.
  std::optional<RunOutcome> outcome_;
};

// What would be the window: messages collected, the device choice made from
// the command line, log lines kept.
class CliWindow : public WindowHost {
 public:
  // all comes from --all, devices are the --device indexes in the order given.
  CliWindow(bool all, std::vector<int> devices, std::FILE* out, bool json)
      : all_(all), devices_(std::move(devices)), out_(out), json_(json) {}

  // The message text is kept and its second argument dropped; the NoImage and ImageRefused reports
  // join these texts.
  void showMessage(const std::string& text, const std::string&) override { messages.push_back(text); }
  // Keeps the attached count. With --all, the mask is taken from the list as it opens, every row
  // ticked. Without --all or --device, it leaves a sentence in selectionError and returns nothing,
  // which the Cancelled case reports.
  std::optional<uint32_t> chooseDevices(const std::vector<std::string>& serials) override {
    attached = serials.size();
    DeviceListSelection list(serials);  // opens with every row ticked
    if (all_) return list.mask();
    if (devices_.empty()) {
      selectionError = std::to_string(serials.size()) +
                       " devices are attached; choose with --device INDEX (repeatable) or --all "
                       "(\"zantrel-isp-cli list\" shows the indexes).";
      return std::nullopt;
    }
    list.pressSelectAll();  // untick all, then tick the chosen rows
    for (int index : devices_) {
      // This checks against the devices present at selection time, which may differ from the
      // earlier probe; for example, with 2 attached, --device 2 is refused here.
      if (index >= static_cast<int>(serials.size())) {
        selectionError = "there is no device " + std::to_string(index) + " (" +
                         std::to_string(serials.size()) +
                         " attached); \"zantrel-isp-cli list\" shows the indexes.";
        return std::nullopt;
      }
      list.setTicked(static_cast<size_t>(index), true);
    }
    return list.mask();
  }
  // The command line has no controls to enable or disable.
  void setControlState(uint8_t) override {}
  // Every line is kept for the JSON "log" array; only without --json is it also printed as it
  // comes.
  void appendLogLine(const std::string& text) override {
    log.push_back(text);
    if (!json_) {
      std::fprintf(out_, "%s\n", text.c_str());
      std::fflush(out_);
    }
  }

  std::vector<std::string> messages;
  std::vector<std::string> log;
  std::string selectionError;
  size_t attached = 0;

 private:
  bool all_;
  std::vector<int> devices_;
  std::FILE* out_;
  bool json_;
};

// An exit status together with the sentence that explains it.
struct Failure {
  int status;
  std::string sentence;
};

// With --json, a runFinished line with "succeeded":false goes to the output stream first. The
// sentence always goes to the error stream, and the status is returned so a caller can return
// Report(...) directly.
int Report(std::FILE* out, std::FILE* err, bool json, const Failure& f) {
  if (json) {
    std::fprintf(out, "{\"event\":\"runFinished\",\"succeeded\":false,\"error\":%s,\"exitStatus\":%d}\n",
                 jsonString(f.sentence).c_str(), f.status);
  }
  std::fprintf(err, "program: %s\n", f.sentence.c_str());
  return f.status;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the command's checks and steps in the order a user meets them
int runProgram(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  CliArgs options;
  const bool parsed = options.parse(
      args, {"chip", "file", "vid", "pid", "password", "security", "device", "rolling-code", "record"},
      {"all", "parallel", "yes", "no", "json", "help"});
  // JSON output is used only after a parse that succeeded; a parse error is reported in plain
  // text, since the options may not have been read.
  const bool json = parsed && options.has("json");
  if (!parsed) return Report(out, err, false, {kExitUsage, options.error()});
  // Checked before --chip and --file, so --help alone prints the usage and exits 0.
  if (options.has("help")) {
    std::fputs(kProgramUsage, out);
    return kExitOk;
  }

  const std::string chip = options.value("chip");
  const std::string file = options.value("file");
  if (chip.empty())
    return Report(out, err, json,
                  {kExitUsage, "name the chip with --chip NAME (\"zantrel-isp-cli chips\" lists them)."});
  // The family decides the file type from here on: IsFamily32 selects the HEX/BIN loader and its
  // wording, any other family the KX6 loader.
  const auto family = FindFamilyCode(chip);
  if (!family) {
    return Report(out, err, json,
                  {kExitUsage, "unknown chip \"" + chip + "\"; \"zantrel-isp-cli chips\" lists the names."});
  }
  if (file.empty()) {
    return Report(
        out, err, json,
        {kExitUsage, std::string("name the firmware with --file PATH (") +
                         (IsFamily32(*family) ? "an Intel HEX or BIN image" : "a KX6 file") + ")."});
  }
  // Exactly one character from '0' to '3'; "03", "4" or an empty value are refused.
  const std::string security = options.value("security", "0");
  if (security.size() != 1 || security[0] < '0' || security[0] > '3') {
    return Report(out, err, json, {kExitUsage, "--security takes a level from 0 to 3."});
  }
  const std::string rolling = options.value("rolling-code", "off");
  if (rolling != "on" && rolling != "off") {
    return Report(out, err, json, {kExitUsage, "--rolling-code takes \"on\" or \"off\"."});
  }
  if (options.has("yes") && options.has("no")) {
    return Report(out, err, json, {kExitUsage, "give either --yes or --no, not both."});
  }
  std::vector<int> devices;
  // Each --device must be a single digit below ZTR_MAX_DEVICES; the digit becomes the index, so
  // "3" gives 3.
  for (const std::string& d : options.values("device")) {
    if (d.size() != 1 || d[0] < '0' || d[0] >= '0' + ZTR_MAX_DEVICES) {
      return Report(out, err, json, {kExitUsage, "--device takes a device index from 0 to 7."});
    }
    devices.push_back(d[0] - '0');
  }
  if (options.has("all") && !devices.empty()) {
    return Report(out, err, json, {kExitUsage, "give either --all or --device, not both."});
  }

  // The password is not checked here; StartProgramming judges it and returns BadPassword.
  RunRequest request;
  request.packageMode = false;
  request.password = options.value("password", ZISP_DEFAULT_PASSWORD);
  request.lookup.vid = options.value("vid", "0C45");
  request.lookup.pid = options.value("pid", "7903");
  // The loop goes over pointers so that each id can be checked and changed in place. An id is
  // first checked with ParseHexId; after that a leading 0x or 0X is removed from the kept string,
  // so "0x0c45" is stored as "0c45".
  for (std::string* id : {&request.lookup.vid, &request.lookup.pid}) {
    if (!ParseHexId(*id)) {
      return Report(out, err, json,
                    {kExitUsage, "--vid and --pid take up to four hexadecimal digits, e.g. --vid 0C45."});
    }
    if (id->rfind("0x", 0) == 0 || id->rfind("0X", 0) == 0) id->erase(0, 2);
  }
  // The single digit checked above becomes its number, for example '2' gives 2.
  request.codeSecurity = security[0] - '0';
  request.rollingCode = rolling == "on";
  request.parallel = options.has("parallel");
  // The look-up falls back to the chip's boot-loader ids, as after a first run.
  request.lookup.chipName = chip;

  // The file is loaded before any USB access, so an unusable file exits with 65 without a device
  // being touched.
  FirmwareImage image;
  const LoadResult loaded =
      IsFamily32(*family) ? LoadHexBinFile(image, chip, file) : LoadKx6File(image, chip, file);
  if (!loaded.ok) {
    return Report(out, err, json,
                  {kExitDataError,
                   "cannot use \"" + file + "\" for " + chip + " (" + loaded.message + "); give a valid " +
                       (IsFamily32(*family) ? "HEX or BIN image" : "KX6 file") + " with --file."});
  }
  // The loader sets m_bRollingCode; it is needed only when --rolling-code on was given.
  if (request.rollingCode && !image.m_bRollingCode) {
    return Report(out, err, json,
                  {kExitDataError, "the rolling code needs its settings file \"" + image.m_strIniPath +
                                       "\" beside the firmware; create it or use --rolling-code off."});
  }

  // The run's device link: the probe, the run and the device lines all read
  // its device table.
  hid::HidLink link;
  // With one device attached Start asks nobody; a device named on the
  // command line that is not there must not let device 0 be programmed in
  // its place. The probe is the same look-up Start runs.
  if (!devices.empty()) {
    // The probe sets the family's report length, counts what the look-up finds, and closes the
    // link again before Start opens it. When nothing is found, count stays 0 and the index check
    // is skipped, so Start reports NoDevice instead. Example: with 2 devices found, --device 3
    // fails here with 64.
    link.setReportLength(ReportLengthForFamily(*family));
    const int count = FindTargetDevice(request.lookup, nullptr, link).found ? link.deviceCount() : 0;
    link.close();
    for (int index : devices) {
      if (count > 0 && index >= count) {
        return Report(
            out, err, json,
            {kExitUsage, "there is no device " + std::to_string(index) + " (" + std::to_string(count) +
                             " attached); \"zantrel-isp-cli list\" shows the indexes."});
      }
    }
  }

  // --yes and --no cannot both be set here, since that was refused above; with neither, xtal stays
  // empty and the front end asks or declines.
  std::optional<bool> xtal;
  if (options.has("yes")) xtal = true;
  if (options.has("no")) xtal = false;
  // The front end keeps a reference to link, and RunControl below takes the same objects, so all
  // of them stay in this scope until the run has ended.
  CliFrontEnd frontEnd(link, out, err, json, xtal, request.parallel);
  RunRecorder recorder(link);
  if (options.has("record")) {
    std::string why;
    // A record file that cannot be opened stops the command with 74 before any device is
    // programmed.
    if (!recorder.open(options.value("record"), &why))
      return Report(out, err, json, {kExitIoError, why + "."});
    frontEnd.recorder = &recorder;
  }
  CliWindow window(options.has("all"), devices, out, json);
  RunControl control(image, window, frontEnd, link);

  // Only Started leaves a run going on the worker thread. Each other result returns an exit status
  // at once, and nothing is waited for.
  const StartResult started = control.StartProgramming(request);
  switch (started) {
    case StartResult::Started: break;
    case StartResult::BadPassword:
      return Report(out, err, json,
                    {kExitUsage, "the ISP password must be 8 decimal digits; give it with --password."});
    case StartResult::AccessDenied: {
      link.close();
      char text[160];
      // The ids found but denied are printed as four hex digits each, so the suggested list
      // command names that exact device; snprintf cuts the text at the buffer size.
      std::snprintf(
          text, sizeof text,
          "device found but access denied; run \"zantrel-isp-cli list --vid %04X --pid %04X\" for the fix.",
          control.lastStart().lookup.accessDenied->vid, control.lastStart().lookup.accessDenied->pid);
      return Report(out, err, json, {kExitAccessDenied, text});
    }
    case StartResult::NoDevice:
      link.close();
      return Report(out, err, json,
                    {kExitNoDevice,
                     "Can't Find USB HID Device!! Attach the device, or give its ids with --vid and --pid."});
    // Cancelled follows from chooseDevices returning nothing, and selectionError holds the
    // sentence it left.
    case StartResult::Cancelled:
      link.close();
      return Report(out, err, json, {kExitUsage, window.selectionError});
    case StartResult::NoImage:
    // The messages RunControl showed through showMessage are joined with spaces, ahead of the
    // closing advice.
    case StartResult::ImageRefused: {
      link.close();
      std::string text;
      for (const auto& m : window.messages) text += m + " ";
      return Report(out, err, json,
                    {kExitDataError, text + "Check the firmware file and its settings file."});
    }
    case StartResult::DeviceBusy:
      link.close();
      return Report(out, err, json, {kExitTempFail, control.refusal() + "; retry when its run has ended."});
    case StartResult::LockFailed:
      link.close();
      return Report(out, err, json, {kExitCantCreate, control.refusal() + "."});
    case StartResult::AlreadyRunning:
    case StartResult::WorkerFailed:
      link.close();
      return Report(out, err, json, {kExitFailure, "the programming thread could not be started; retry."});
  }

  // Blocks until the worker's runFinished; the end-of-run logic then runs here on the main thread,
  // as the window would run it.
  const RunOutcome outcome = frontEnd.waitFinished();
  control.OnProgrammingDone(outcome);
  // These lines go to the error stream only and do not change the exit status.
  for (const std::string& gap : control.rollingGaps()) {
    std::fprintf(err,
                 "program: rolling value %s was given out to a device that took no data and is not used\n",
                 gap.c_str());
  }
  // A failed run is 1 unless the first link failure among the failed devices maps through its
  // errno to a more specific status.
  int status = outcome.succeeded ? kExitOk : kExitFailure;
  // A failure the link saw the cause of says so in the exit status too.
  const FailureReason* linkFailure = FirstLinkFailure(outcome.failures, outcome.failedMask);
  if (!outcome.succeeded && linkFailure)
    status = ExitStatusForLinkError(ClassifyLinkErrno(linkFailure->linkErrno));
  // A record that cannot be written turns the status into 74 even when every device was
  // programmed. The rolling value comes from the start report and is empty when none was given
  // out.
  if (options.has("record")) {
    std::string why;
    const StartReport& start = control.lastStart();
    if (!recorder.write(outcome, RunRecordBase(chip, file, start.codeSecurity),
                        start.rolling ? start.rolling->value : "", &why)) {
      std::fprintf(err, "program: %s; the units of this run are not all recorded.\n", why.c_str());
      status = kExitIoError;
    }
  }

  // The summary lists the devices in the order they finished; a "failure" object is added only for
  // a device that was not programmed. exitStatus is the final status, record failure included.
  if (json) {
    std::string devicesJson;
    for (const DeviceLine& line : frontEnd.lines) {
      if (!devicesJson.empty()) devicesJson += ",";
      devicesJson += "{\"index\":" + std::to_string(line.index) + ",\"serial\":" + jsonString(line.serial) +
                     ",\"programmed\":" + (line.programmed ? "true" : "false");
      if (!line.programmed) devicesJson += ",\"failure\":" + FailureJson(line.failure);
      devicesJson += "}";
    }
    std::string log;
    // The log lines become JSON strings joined with commas.
    for (const auto& l : window.log) log += (log.empty() ? "" : ",") + jsonString(l);
    std::fprintf(out,
                 "{\"event\":\"runFinished\",\"chip\":%s,\"family\":%d,\"devices\":[%s],\"succeeded\":%s,"
                 "\"rollingCode\":%s,"
                 "\"log\":[%s],\"exitStatus\":%d}\n",
                 jsonString(chip).c_str(), *family, devicesJson.c_str(), outcome.succeeded ? "true" : "false",
                 request.rollingCode ? "true" : "false", log.c_str(), status);
  }
  // Printed to the error stream in both output modes. An attemptedMask of 0 means no device was
  // taken into the run.
  if (!outcome.succeeded) {
    std::fprintf(
        err, "program: %s\n",
        outcome.attemptedMask == 0
            ? "no device was selected; choose devices with --device INDEX or --all."
            : "not every selected device was programmed; see the device lines above, then replug and retry.");
    // The same classified link error that chose the exit status is spelled out here.
    if (linkFailure) {
      std::fprintf(err, "program: %s\n",
                   LinkErrorSentence(ClassifyLinkErrno(linkFailure->linkErrno)).c_str());
    }
  }
  return status;
}

}  // namespace zisp::cli
