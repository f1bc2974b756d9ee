#pragma once
// Reading the package at start-up and removing its files at the end.
//
// The window calls ReadPackageResources once while it initialises, with the
// resources of its own executable (PackageResources::ReadFromSelf()) and a
// PackageTempFolder that it keeps until it is destroyed; at its end it calls
// RemovePackageFiles with the same folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/user_notice.h"
#include "package/package_container.h"
#include "package/package_files.h"
#include "package/package_settings.h"

namespace zisp {

struct FirmwareImage;

// Longest text resource in UTF-16 units; longer ones are cut.
inline constexpr size_t kResourceTextMaxUnits = 259;

// What the package of the executable holds, as far as the window needs it.
struct PackageContents {
  // The program runs as an upgrade package; otherwise it is the tool.
  bool packageMode = false;
  // The chip of resource 4010 (empty when it is missing); nothing when the
  // container was refused before it was read.
  std::optional<std::string> chipName;
  // Resource 4012, when present.
  std::optional<int32_t> codeSecurity;
  // The texts for the password, VID and PID edits (4007-4009, or "40917263",
  // "0C45", "7903"); only in package mode.
  std::string password;
  std::string vid;
  std::string pid;
  // The settings, when the archive (4011) unpacked. Their warnings are moved
  // into notices.
  std::optional<PackageSettings> settings;
  // What to show, in order: the damaged-package message, the
  // "Checksum : XXXX" log line, the settings' warnings.
  std::vector<UserNotice> notices;
};

// Message shown when the executable carries a damaged package.
std::string DamagedPackageMessage(ContainerStatus status);

// The raw-data resource `id` as UTF-16 text, up to its first NUL and at most
// 259 units; empty when the resource is missing.
std::string ReadResourceText(const PackageResources& resources, uint32_t id);

// Decides package mode and reads the resources. Not package mode when the
// image resource (4000) exists but its chip (4010) is not in the catalogue or
// the image is too large for the family: then only the chip name was read. A
// damaged container is never used: the notice DamagedPackageMessage()
// (caption "Error") is all there is, so the window comes up in tool mode and
// programs only a file chosen by hand.
//
// The image of 4000 goes to the family's buffer of image.code and sets
// image.m_bImagePresent; everything else is returned.
PackageContents ReadPackageResources(FirmwareImage& image, const PackageResources& resources,
                                     PackageTempFolder& temp);

// Writes the settings archive to <T>/SettingFiles.zip, unpacks it into
// <T>/SettingFiles (removed first) and reads the settings. Acquires `temp` at
// its default place when the caller has not. Nothing (and nothing to show)
// when the archive is missing, no private folder can be had, the archive
// cannot be written or it does not unpack completely.
std::optional<PackageSettings> ExtractSettingsPackage(const PackageResources& resources,
                                                      PackageTempFolder& temp);

// End of the window: removes <T>/SettingFiles and releases the folder;
// <T>/SettingFiles.zip stays for the next start.
void RemovePackageFiles(PackageTempFolder& temp);

}  // namespace zisp
