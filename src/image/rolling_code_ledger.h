#pragma once
// Rolling values for units that are programmed side by side (a station's
// lanes, a gang run): every unit takes its own value, and a value is used up
// only by a unit that received image data.
//
// take() reads "Count" and writes Count + Step back before the unit gets its
// value, in one step under the process's rolling-code lock and with the file's
// atomic replace. So two lanes that take at the same instant get two values,
// and a program stopped at any point (Ctrl-C, a crash, a pulled plug) never
// hands out a value a second time after its restart: a value handed out is
// gone from the file already.
//
// A unit that ends without receiving image data gives its value back
// (settle(value, false)); the next unit takes the lowest value given back
// before a new one, so the values of units that received data stay without
// gaps. close() returns values nobody took again to the file when they are
// its last ones (Count is set back), so a run that ends with a unit that
// failed before its data leaves no gap either.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/rolling_code.h"

namespace zisp {

class RollingCodeLedger {
 public:
  RollingCodeLedger(std::filesystem::path iniPath, int familyCode);
  ~RollingCodeLedger();
  RollingCodeLedger(const RollingCodeLedger&) = delete;
  RollingCodeLedger& operator=(const RollingCodeLedger&) = delete;

  // The settings a unit is patched with (PatchRollingCode), with "Count" the
  // unit's own value, as n digits. nullopt with the reason when the settings
  // are unusable or the file cannot be written; the unit must then not run.
  std::optional<RollingCodeSettings> take(std::string* error);

  // The unit with this value ended; received: it took image data.
  void settle(const std::string& value, bool received);

  // Gives the values still given back to the file where they are its last
  // ones; returns those that could not be returned (gaps), lowest first.
  // Called once no unit runs any more; the destructor calls it too.
  std::vector<std::string> close();

 private:
  std::filesystem::path iniPath_;
  int familyCode_;
  std::mutex lock_;  // taken after RollingCodeFileLock where both are
  // Values given back, by number; the text is what the unit was given.
  std::set<std::pair<uint64_t, std::string>> returned_;
};

}  // namespace zisp
