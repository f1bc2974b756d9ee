#pragma once
// The settings of an unpacked package: "UISettings.ini" below the settings
// folder S (<T>/SettingFiles/Settings), the seven skin pictures below
// S/Image and the firmware files of the special VID/PID entries below
// S/FWFiles. File and folder names are matched without regard to letter case,
// as the archives come from a platform whose file names ignore it.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/user_notice.h"
#include "engine/special_pid_entry.h"

namespace zisp {

// Indexes of the seven skin pictures.
enum SkinPicture {
  kSkinBackground,
  kSkinStart,
  kSkinStartHover,
  kSkinDevice,
  kSkinDeviceHover,
  kSkinExit,
  kSkinExitHover,
  kSkinPictureCount
};

inline constexpr const char* kSettingsFileName = "UISettings.ini";
// Skin picture files, in the order of SkinPicture.
inline constexpr const char* kSkinPictureFiles[kSkinPictureCount] = {
    "Background.bmp",    "Start.bmp", "Start_Mo.bmp", "DeviceInfo.bmp",
    "DeviceInfo_mo.bmp", "Exit.bmp",  "Exit_mo.bmp"};

// Longest settings value in UTF-16 units; longer values are cut.
inline constexpr size_t kSettingsValueMaxUnits = 259;

// The special VID/PID entries of a settings file, and a message box for
// every entry that was left out, in file order.
struct SpecialPidList {
  std::vector<SpecialPidEntry> entries;
  std::vector<UserNotice> warnings;
};

// What a package's settings say. Once read, every text replaces the window's
// built-in default, even when the file lacks the key (then it is empty).
struct PackageSettings {
  std::string title;           // ISPTitle: title label and window text
  std::string startMsg;        // ISPStartMSG
  std::string successMsg;      // ISPSuccessMSG
  std::string failMsg;         // ISPFailMSG
  std::string startButton;     // StartButtonString
  std::string deviceButton;    // DeviceButtonString
  std::string checkDeviceCmd;  // CheckDeviceCmd
  bool checkBootLoaderId = false;
  std::array<std::string, kSkinPictureCount> skinPicturePaths;  // empty = no picture
  std::vector<SpecialPidEntry> specialPids;
  // Message boxes to show, in order (entries left out of specialPids).
  std::vector<UserNotice> warnings;
};

// Reads section "UISettings" (a key the file lacks, or a missing file, gives
// the empty text or false), finds the seven pictures and reads the special
// entries (LoadSpecialPids).
PackageSettings LoadUiSettings(const std::filesystem::path& settingsFolder);

// The entries of sections "SpecialPID" and "SpecialPID0".."Count-1". An
// entry whose CodeSecurity is not 0, 1 or 2 is left out with a warning.
SpecialPidList LoadSpecialPids(const std::filesystem::path& settingsFolder,
                               const std::filesystem::path& settingsFile);

}  // namespace zisp
