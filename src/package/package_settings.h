#pragma once
// The settings of an unpacked package: "UISettings.ini" below the settings
// folder S (<T>/SettingFiles/Settings), the seven skin pictures below
// S/Image and the firmware files of the special VID/PID entries below
// S/FWFiles. File and folder names are matched without regard to letter case,
// as the archives come from a platform whose file names ignore it.
#include <filesystem>
#include <functional>
#include <string>

#include "engine/dialog_state.h"
#include "engine/special_pid_entry.h"
#include "engine/special_pid_firmware.h"

namespace zisp {

inline constexpr const char* kSettingsFileName = "UISettings.ini";
// Skin picture files, in the order of SkinPicture.
inline constexpr const char* kSkinPictureFiles[kSkinPictureCount] = {
    "Background.bmp", "Start.bmp", "Start_Mo.bmp", "DeviceInfo.bmp",
    "DeviceInfo_mo.bmp", "Exit.bmp", "Exit_mo.bmp"};

// Longest settings value in UTF-16 units; longer values are cut.
inline constexpr size_t kSettingsValueMaxUnits = 259;

// Reads section "UISettings" into the title, messages, captions, device check
// command and boot-loader switch (a key the file lacks, or a missing file,
// gives the empty text or false: the settings replace the built-in defaults),
// finds the seven pictures (m_skinPicturePaths; empty when missing), then
// calls LoadSpecialPids.
void LoadUiSettings(DialogState& dlg, const std::filesystem::path& settingsFolder,
                    const ShowMessageFn& showMessage);

// Fills m_SpecialPids from sections "SpecialPID" and "SpecialPID0".."Count-1".
// An entry whose CodeSecurity is not 0, 1 or 2 is reported through
// showMessage and left out.
void LoadSpecialPids(DialogState& dlg, const std::filesystem::path& settingsFolder,
                     const std::filesystem::path& settingsFile, const ShowMessageFn& showMessage);

}  // namespace zisp
