/*
 * Loads the UI settings of an unpacked package from its INI file. LoadUiSettings finds the file
 * and its pictures case-insensitively under the settings folder and reads the UISettings section,
 * cutting each text to kSettingsValueMaxUnits UTF-16 units. It then has LoadSpecialPids read the
 * numbered special VID/PID sections from the same file. Entries in that list with a bad code
 * security are dropped and reported as warnings, which travel back in the settings.
 */
#include "package/package_settings.h"

#include "common/ini_profile.h"
#include "common/text_format.h"
#include "common/text_utf16.h"
#include "common/trace.h"
#include "package/package_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUiSection = "UISettings";
constexpr const char* kSpecialSection = "SpecialPID";
// Count is outside input; a value in the millions would only exhaust memory
// with empty entries. No real package lists more than a handful.
constexpr int32_t kMaxSpecialPids = 1024;

std::string ReadValue(const IniProfile& ini, const char* section, const char* key) {
  return TruncateUtf16(ini.getString(section, key), kSettingsValueMaxUnits);
}

// When no name matches, it falls back to the composed path, so the loader receives a path even for
// a missing file.
fs::path FindOrCompose(const fs::path& base, const std::string& relative) {
  if (auto found = FindPathIgnoringCase(base, relative)) return *found;
  return base / relative;
}

}  // namespace

PackageSettings LoadUiSettings(const fs::path& settingsFolder) {
  const fs::path settingsFile = FindOrCompose(settingsFolder, kSettingsFileName);
  const IniProfile ini = IniProfile::load(settingsFile);

  PackageSettings settings;
  settings.title = ReadValue(ini, kUiSection, "ISPTitle");
  settings.startMsg = ReadValue(ini, kUiSection, "ISPStartMSG");
  settings.successMsg = ReadValue(ini, kUiSection, "ISPSuccessMSG");
  settings.failMsg = ReadValue(ini, kUiSection, "ISPFailMSG");
  settings.startButton = ReadValue(ini, kUiSection, "StartButtonString");
  settings.deviceButton = ReadValue(ini, kUiSection, "DeviceButtonString");
  settings.checkDeviceCmd = ReadValue(ini, kUiSection, "CheckDeviceCmd");
  // Any nonzero value turns the check on; a missing key reads as 0.
  settings.checkBootLoaderId = ini.getInt(kUiSection, "CheckBootLoaderID", 0) != 0;

  for (int i = 0; i < kSkinPictureCount; ++i) {
    // A missing picture leaves an empty path rather than a composed one.
    const auto found = FindPathIgnoringCase(settingsFolder, std::string("Image/") + kSkinPictureFiles[i]);
    settings.skinPicturePaths[i] = found ? found->string() : std::string();
  }
  SpecialPidList special = LoadSpecialPids(settingsFolder, settingsFile);
  settings.specialPids = std::move(special.entries);
  settings.warnings = std::move(special.warnings);
  return settings;
}

SpecialPidList LoadSpecialPids(const fs::path& settingsFolder, const fs::path& settingsFile) {
  SpecialPidList list;
  // The file is loaded again here, so LoadSpecialPids needs only the two paths.
  const IniProfile ini = IniProfile::load(settingsFile);
  int32_t count = ini.getInt(kSpecialSection, "Count", 0);
  // A missing, zero or negative Count yields an empty list.
  if (count <= 0) return list;
  if (count > kMaxSpecialPids) {
    trace(TraceArea::Package, "SpecialPID Count %d cut to %d", count, kMaxSpecialPids);
    count = kMaxSpecialPids;
  }
  const fs::path firmwareFolder = FindOrCompose(settingsFolder, "FWFiles");
  for (int32_t i = 0; i < count; ++i) {
    // Sections are numbered from 0, so Count 3 reads SpecialPID0 to SpecialPID2.
    const std::string section = FormatText("SpecialPID%d", i);
    std::string vid = ReadValue(ini, section.c_str(), "VID");
    std::string pid = ReadValue(ini, section.c_str(), "PID");
    std::string chip = ReadValue(ini, section.c_str(), "ChipName");
    std::string name = ReadValue(ini, section.c_str(), "FWName");
    std::string type = ReadValue(ini, section.c_str(), "FWType");
    const int32_t security = ini.getInt(section, "CodeSecurity", 0);

    // The cast folds negatives into the test: -1 becomes 4294967295, so only 0, 1 and 2 pass.
    if (static_cast<uint32_t>(security) > 2) {
      list.warnings.push_back(UserNotice::Message(FormatText(
          "The code security setting of special VID %s, PID %s is wrong.", vid.c_str(), pid.c_str())));
      continue;
    }
    // Composed as text so that an absolute name cannot replace the folder.
    std::string path = firmwareFolder.string() + "/" + name;
    // FindPathIgnoringCase refuses absolute names and "." or ".." parts, so those names keep the
    // composed text.
    if (auto found = FindPathIgnoringCase(firmwareFolder, name)) path = found->string();

    SpecialPidEntry entry;
    entry.Set(std::move(vid), std::move(pid), std::move(chip), std::move(path), std::move(type), security);
    list.entries.push_back(std::move(entry));
  }
  return list;
}

}  // namespace zisp
