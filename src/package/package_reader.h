#pragma once
// Reading the package at start-up and removing its files at the end.
//
// The window calls ReadPackageResources once while it initialises, with the
// resources of its own executable (PackageResources::ReadFromSelf()) and a
// PackageTempFolder that it keeps until it is destroyed; at its end it calls
// RemovePackageFiles with the same folder.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/dialog_state.h"
#include "package/package_container.h"
#include "package/package_files.h"
#include "package/package_settings.h"

namespace zisp {

struct FirmwareImage;

// Longest text resource in UTF-16 units; longer ones are cut.
inline constexpr size_t kResourceTextMaxUnits = 259;

// How the package read reaches the window.
struct PackageHost {
  ShowMessageFn showMessage;                          // modal message box
  std::function<void(const std::string&)> appendLog;  // a line of the log list
};

// Message shown when the executable carries a damaged package.
std::string DamagedPackageMessage(ContainerStatus status);

// The raw-data resource `id` as UTF-16 text, up to its first NUL and at most
// 259 units; empty when the resource is missing.
std::string ReadResourceText(const PackageResources& resources, uint32_t id);

// Decides package mode and fills the dialog from the resources; true means
// package mode. False when the image resource (4000) exists but its chip (4010)
// is not in the catalogue or the image is too large for the family: then only
// m_strChipName has changed. A damaged container is never used: the message
// DamagedPackageMessage() is shown (caption "Error") and the answer is false,
// so the window comes up in tool mode and programs only a file chosen by hand.
//
// Fills: m_strChipName, CodeBuffer8/CodeBuffer32 and image.m_bImagePresent (when
// 4000 is present; the "Checksum : XXXX" line goes to the log), m_nCodeSecurity
// (4012), editPassword/editVid/editPid (4007-4009 or "40917263", "0C45",
// "7903"), the settings of LoadUiSettings when the archive (4011) unpacks,
// and bit 3 of m_byUiFlags. The caller then applies the control state.
bool ReadPackageResources(DialogState& dlg, FirmwareImage& image, const PackageResources& resources,
                          PackageTempFolder& temp, const PackageHost& host);

// Writes the settings archive to <T>/SettingFiles.zip, unpacks it into
// <T>/SettingFiles (removed first) and loads the settings. Acquires `temp` at
// its default place when the caller has not. True when the settings were
// loaded; false (nothing loaded, nothing shown) when the archive is missing,
// no private folder can be had, the archive cannot be written or it does not
// unpack completely.
bool ExtractSettingsPackage(DialogState& dlg, const PackageResources& resources,
                            PackageTempFolder& temp, const ShowMessageFn& showMessage);

// End of the window: forgets the special entries and the skin pictures and
// removes <T>/SettingFiles; <T>/SettingFiles.zip stays for the next start.
void RemovePackageFiles(DialogState& dlg, PackageTempFolder& temp);

}  // namespace zisp
