/*
 * Hands each unit its own rolling value and takes back values of units that got no image data.
 * take() reuses the lowest returned value or advances Count in the file first; settle() records
 * returns; close() rolls Count back over returns ending just below it and reports the rest. Both
 * locks are taken file lock first.
 */
#include "image/rolling_code_ledger.h"

#include <utility>

#include "common/ini_profile.h"

namespace zisp {

RollingCodeLedger::RollingCodeLedger(std::filesystem::path iniPath, int familyCode)
    : iniPath_(std::move(iniPath)), familyCode_(familyCode) {}

RollingCodeLedger::~RollingCodeLedger() { close(); }

std::optional<RollingCodeSettings> RollingCodeLedger::take(std::string* error) {
  std::lock_guard<std::mutex> fileLock(RollingCodeFileLock());
  std::lock_guard<std::mutex> lock(lock_);
  RollingCodeSettings settings = ReadRollingCode(iniPath_);
  const std::optional<std::string> next = NextRollingCount(settings, familyCode_);
  if (!next) {
    if (error) {
      *error = "the rolling code settings in \"" + iniPath_.string() + "\" are not usable (Word_Length " +
               std::to_string(settings.wordLength) + ", 1 to " +
               std::to_string(RollingMaxWordLength(familyCode_)) + " for this chip)";
    }
    return std::nullopt;
  }
  // A returned value is reused without touching the file; it is the lowest by number, and the
  // settings were already checked above.
  if (!returned_.empty()) {
    settings.value = returned_.begin()->second;
    returned_.erase(returned_.begin());
    return settings;
  }
  const int digits = settings.wordLength * RollingDigitsPerWord(familyCode_);
  // Gone from the file before the unit has it: whatever happens to this
  // program from here on, no later run hands the value out again.
  if (!WriteProfileString(iniPath_, kRollingSection, "Count", *next)) {
    if (error) *error = "cannot write the rolling code to \"" + iniPath_.string() + "\"";
    return std::nullopt;
  }
  // The unit gets the old Count, cut or padded to n digits, while the file already holds the next
  // one.
  settings.value = RollingDigits(settings.value, digits);
  return settings;
}

void RollingCodeLedger::settle(const std::string& value, bool received) {
  if (received || value.empty()) return;
  std::lock_guard<std::mutex> lock(lock_);
  // Keyed by number so that begin() is the lowest value and the end the highest.
  returned_.emplace(RollingNumber(value, kRollingMaxDigits), value);
}

std::vector<std::string> RollingCodeLedger::close() {
  std::lock_guard<std::mutex> fileLock(RollingCodeFileLock());
  std::lock_guard<std::mutex> lock(lock_);
  RollingCodeSettings settings = ReadRollingCode(iniPath_);
  if (NextRollingCount(settings, familyCode_)) {
    const int digits = settings.wordLength * RollingDigitsPerWord(familyCode_);
    // Set "Count" back while the highest value given back is the one right
    // before it; the file may have moved on (another program), then it stays.
    while (!returned_.empty()) {
      const auto highest = std::prev(returned_.end());
      RollingCodeSettings before = settings;
      before.value = highest->second;
      const std::optional<std::string> after = NextRollingCount(before, familyCode_);
      // Example, Step 1: Count "0005" with "0004" and "0003" returned sets Count to "0004", then
      // "0003"; the loop stops at the first value whose successor is not the current Count.
      if (!after || RollingNumber(*after, digits) != RollingNumber(settings.value, digits)) break;
      if (!WriteProfileString(iniPath_, kRollingSection, "Count", highest->second)) break;
      settings.value = highest->second;
      returned_.erase(highest);
    }
  }
  std::vector<std::string> gaps;
  // In ascending order, as the set sorts by number.
  for (const auto& [number, text] : returned_) gaps.push_back(text);
  returned_.clear();
  return gaps;
}

}  // namespace zisp
