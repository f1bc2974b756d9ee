#pragma once
// Plugging simulated devices in and out of a running bus: the lines of the
// simulator's control channel and of its timed script.
//
// Control lines (one answer each; LIST answers several lines):
//   ADD <device>             plug in a device given as on the command line
//                            -> "OK <path>" or "ERR <why>"
//   REMOVE <path-or-serial>  unplug it -> "OK" or "ERR <why>"
//   LIST                     "DEV <path>" per present device, then "END"
// Script lines: "at <ms> add <device>" or "at <ms> remove <path-or-serial>",
// times counted from the start of the simulator; blank lines and lines
// starting with '#' are skipped.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/vbus_device_spec.h"
#include "sim/vbus_server.h"

namespace zisp::sim {

class BusControl {
 public:
  BusControl(VirtualHidBusServer& server, DeviceKinds kinds) : server_(server), kinds_(std::move(kinds)) {}

  // Plugs in the device of a --device text. Its default serial is sim-<n>,
  // n counting every device this object made, so a new unit never takes the
  // name of one that was pulled out unless its serial says so. The path, or
  // nullopt with the reason.
  std::optional<std::string> add(std::string_view devSpec, std::string* error);
  // One control line in, its answer out.
  std::string answer(std::string_view line);

 private:
  VirtualHidBusServer& server_;
  const DeviceKinds kinds_;
  std::mutex lock_;  // the control channel and a script may add at once
  int made_ = 0;
};

struct ScriptStep {
  int64_t atMs = 0;
  std::string line;  // a control line: "ADD ..." or "REMOVE ..."
};

// The steps in time order (lines with the same time keep their order), or
// nullopt with the line number and reason.
std::optional<std::vector<ScriptStep>> parseBusScript(std::string_view text, std::string* error);

// Plays steps on a thread from construction; the destructor stops it. done
// (may be empty) hears each step with the control's answer, on that thread.
class ScriptPlayer {
 public:
  using StepDone = std::function<void(const ScriptStep& step, const std::string& answer)>;
  ScriptPlayer(BusControl& control, std::vector<ScriptStep> steps, StepDone done);
  ~ScriptPlayer();
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zisp::sim
