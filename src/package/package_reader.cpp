/*
 * Turns the parsed container into what the window needs at start-up. ReadPackageResources refuses
 * a damaged container with a single notice. Otherwise it reads the chip name, places the image
 * into the family's code buffer and reads the text resources with their defaults. It then hands
 * the settings archive to ExtractSettingsPackage, which unpacks it into the temporary folder and
 * loads the settings from there. RemovePackageFiles undoes the unpacking at the end, using the
 * same PackageTempFolder.
 */
#include "package/package_reader.h"

#include <algorithm>
#include <cstdio>

#include "common/os.h"
#include "common/path_text.h"
#include "common/text_utf16.h"
#include "common/trace.h"
#include "engine/device_lookup.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "package/unzipper.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

// Copies the package image to the start of the buffer; the rest is cleared
// so that nothing of an earlier image can follow it.
template <size_t N>
void PlaceImage(std::array<uint8_t, N>& buffer, const std::vector<uint8_t>& bytes) {
  // std::copy returns the end of the copied bytes, and the fill starts there; callers check first
  // that the bytes fit in N.
  std::fill(std::copy(bytes.begin(), bytes.end(), buffer.begin()), buffer.end(), uint8_t{0});
}

}  // namespace

std::string DamagedPackageMessage(ContainerStatus status) {
  return std::string("The upgrade package inside this program is damaged (") + ContainerStatusText(status) +
         ") and cannot be used.";
}

std::string ReadResourceText(const PackageResources& resources, uint32_t id) {
  const auto* data = resources.Find(id);
  if (!data) return {};
  return Utf16LeToUtf8(*data, kResourceTextMaxUnits);
}

PackageContents ReadPackageResources(FirmwareImage& image, const PackageResources& resources,
                                     PackageTempFolder& temp) {
  PackageContents contents;
  if (resources.damaged()) {
    trace(TraceArea::Package, "package refused: %s", ContainerStatusText(resources.status()));
    contents.notices.push_back(UserNotice::Message(DamagedPackageMessage(resources.status()), kCaptionError));
    return contents;
  }

  contents.chipName = ReadResourceText(resources, kResChipName);
  // From here chipName is always set, and it is empty when resource 4010 is missing.
  const std::optional<FamilyCode> family = FindFamilyCode(*contents.chipName);

  if (const auto* bytes = resources.Find(kResImage)) {
    uint16_t checksum = 0;
    // Returning here leaves packageMode false, so the window opens as the tool with only chipName
    // filled in.
    if (!family) return contents;
    if (IsFamily32(*family)) {
      if (bytes->size() > kCodeBuffer32Size) return contents;
      PlaceImage(image.code.CodeBuffer32, *bytes);
      checksum = WordSum16(*bytes);
    } else {
      if (bytes->size() > kCodeBuffer8Size) return contents;
      PlaceImage(image.code.CodeBuffer8, *bytes);
      checksum = ByteSum16(*bytes);
    }
    image.m_bImagePresent = true;
    char line[32];
    // "Checksum : " is 11 characters; with four hex digits and the NUL it fits well within 32.
    std::snprintf(line, sizeof line, "Checksum : %04X", checksum);
    contents.notices.push_back(UserNotice::Log(line));
  }

  // Only the first byte of 4012 is used; an empty resource leaves codeSecurity unset.
  if (const auto* level = resources.Find(kResCodeSecurity); level && !level->empty())
    contents.codeSecurity = (*level)[0];

  // A missing resource and one that starts with a NUL both read as empty and fall back to the
  // default.
  auto textOr = [&](uint32_t id, const char* fallback) {
    std::string text = ReadResourceText(resources, id);
    return text.empty() ? std::string(fallback) : text;
  };
  contents.password = textOr(kResPassword, ZISP_DEFAULT_PASSWORD);
  contents.vid = textOr(kResVid, kDefaultPackageVid);
  contents.pid = textOr(kResPid, kDefaultPackagePid);

  // Moving the warnings after the checksum line gives the notice order the window shows.
  contents.settings = ExtractSettingsPackage(resources, temp);
  if (contents.settings) {
    for (UserNotice& warning : contents.settings->warnings) contents.notices.push_back(std::move(warning));
    contents.settings->warnings.clear();
  }
  // Also reached when no image resource exists, so a container with only texts or settings still
  // runs in package mode.
  contents.packageMode = true;
  return contents;
}

std::optional<PackageSettings> ExtractSettingsPackage(const PackageResources& resources,
                                                      PackageTempFolder& temp) {
  const auto* archive = resources.Find(kResSettingsZip);
  if (!archive) return std::nullopt;
  // The folder is acquired lazily, so an instance whose package has no settings archive never
  // creates it.
  if (!temp.acquired() && !temp.Acquire()) return std::nullopt;

  const fs::path zipPath = temp.SettingsZip();
  if (!os::WritePrivateFile(zipPath, *archive)) {
    trace(TraceArea::Package, "cannot write %s; the package has no settings", PathText(zipPath).c_str());
    return std::nullopt;
  }
  CUnzipper unzipper(zipPath);
  const fs::path unpacked = temp.SettingFiles();
  // Clears files left by an earlier run so that they cannot mix with this archive's files.
  DeleteFolder(unpacked);
  if (!unzipper.ExtractAll(unpacked)) {
    trace(TraceArea::Package, "the settings archive did not unpack; the package has no settings");
    return std::nullopt;
  }
  const fs::path settingsFolder = FindPathIgnoringCase(unpacked, "Settings").value_or(unpacked / "Settings");
  return LoadUiSettings(settingsFolder);
}

void RemovePackageFiles(PackageTempFolder& temp) {
  // SettingFiles is removed for a first instance too; Release removes a second instance's whole
  // folder, while a first instance keeps the zip.
  if (temp.acquired()) DeleteFolder(temp.SettingFiles());
  temp.Release();
}

}  // namespace zisp
