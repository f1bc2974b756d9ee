/*
 * Turns control lines and timed script lines into plugging and unplugging on the simulated bus.
 * add parses a device text, builds its model through the device kinds, wraps it as a bus device
 * with the running count and hands it to the server. answer splits a line at its first blank and
 * dispatches ADD, REMOVE or LIST. parseBusScript checks each script line and rewrites it as a
 * control line with its time, and ScriptPlayer replays those lines through answer on its own
 * thread until its destructor raises the stop flag.
 */
#include "sim/bus_control.h"

#include <algorithm>
#include <chrono>

#include "hid/vbus_codec.h"

namespace zisp::sim {

std::optional<std::string> BusControl::add(std::string_view devSpec, std::string* error) {
  // The lock covers the whole call so that the control channel and a script cannot both build
  // devices with the same made_ value.
  std::lock_guard<std::mutex> lock(lock_);
  auto options = parseDeviceOption(devSpec, error);
  if (!options) return std::nullopt;
  auto model = kinds_.create(*options, error);
  if (!model) return std::nullopt;
  BusDevice dev = makeBusDevice(*options, std::move(model), made_);
  if (!zisp::hid::vbus::validPath(dev.path)) {
    if (error) *error = "path longer than 255 characters";
    return std::nullopt;
  }
  const std::string path = dev.path;
  if (!server_.addDevice(std::move(dev))) {
    if (error) *error = "a device with the path " + path + " is plugged in already";
    return std::nullopt;
  }
  // made_ rises only after the server took the device, so a refused path or duplicate leaves the
  // next default number unchanged.
  ++made_;
  return path;
}

std::string BusControl::answer(std::string_view line) {
  const size_t blank = line.find(' ');
  const std::string_view verb = line.substr(0, blank);
  // Without a blank the whole line is the verb and rest is empty.
  const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  if (verb == "ADD" && !rest.empty()) {
    std::string error;
    const auto path = add(rest, &error);
    return path ? "OK " + *path + "\n" : "ERR " + error + "\n";
  }
  if (verb == "REMOVE" && !rest.empty()) {
    return server_.removeDevice(rest) ? "OK\n" : "ERR no such device: " + std::string(rest) + "\n";
  }
  // Only the bare word passes: "LIST x" has a rest and "LIST " has a blank, so both fall through
  // to the error.
  if (verb == "LIST" && rest.empty() && blank == std::string_view::npos) {
    std::string out;
    for (const BusDevice& d : server_.devices()) out += "DEV " + d.path + "\n";
    return out + "END\n";
  }
  return "ERR expected ADD <device>, REMOVE <path-or-serial> or LIST\n";
}

std::optional<std::vector<ScriptStep>> parseBusScript(std::string_view text, std::string* error) {
  std::vector<ScriptStep> steps;
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // When no newline is left the whole tail is consumed, so a last line without a newline is
    // still read.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const auto f = zisp::hid::vbus::splitFields(line);
    // The time is parsed only when there are exactly four fields, with 86400000 (one day in
    // milliseconds) as the bound passed to the parser.
    const auto ms = f.size() == 4 ? zisp::hid::vbus::parseDecimal(f[1], 86400000u) : std::nullopt;
    if (f.size() != 4 || f[0] != "at" || !ms || (f[2] != "add" && f[2] != "remove") || f[3].empty()) {
      if (error) {
        *error = "script line " + std::to_string(number) +
                 ": expected \"at <ms> add <device>\" or \"at <ms> remove <path-or-serial>\"";
      }
      return std::nullopt;
    }
    if (f[2] == "add") {
      std::string why;
      // The device text is checked here so that a bad add line fails the whole script with its
      // line number before anything plays; the model is built only when the step runs.
      if (!parseDeviceOption(f[3], &why)) {
        if (error) *error = "script line " + std::to_string(number) + ": " + why;
        return std::nullopt;
      }
    }
    steps.push_back(
        {static_cast<int64_t>(*ms), std::string(f[2] == "add" ? "ADD " : "REMOVE ") + std::string(f[3])});
  }
  // A stable sort keeps equal times in file order, so "at 100 add x" followed by "at 100 remove x"
  // still adds before it removes.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const ScriptStep& a, const ScriptStep& b) { return a.atMs < b.atMs; });
  return steps;
}

ScriptPlayer::ScriptPlayer(BusControl& control, std::vector<ScriptStep> steps, StepDone done) {
  // control is captured by reference, so the BusControl must outlive the player.
  thread_ = std::thread([this, &control, steps = std::move(steps), done = std::move(done)] {
    const auto start = std::chrono::steady_clock::now();
    for (const ScriptStep& step : steps) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        // Every deadline is counted from the same start, so a slow answer does not push later
        // steps back; wait_until returns true only when stopping_ was set, and a deadline already
        // past falls through at once.
        if (wake_.wait_until(lock, start + std::chrono::milliseconds(step.atMs), [&] { return stopping_; }))
          return;
      }
      // The answer runs without the player's lock, so the destructor can raise the stop flag
      // meanwhile and then waits for this step at join.
      const std::string result = control.answer(step.line);
      if (done) done(step, result);
    }
  });
}

ScriptPlayer::~ScriptPlayer() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Set under the lock so the thread cannot miss it between checking the flag and going to
    // sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zisp::sim
