#include "engine/special_pid_firmware.h"

#include <filesystem>
#include <optional>

#include "common/ascii_text.h"
#include "common/text_format.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

// The firmware path of an entry may come from a hostile settings file: it
// must not climb out of the package's folder with "..".
bool StaysInside(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

}  // namespace

SpecialFirmware LoadSpecialPidFirmware(const SpecialPidEntry& entry, FirmwareImage& image) {
  SpecialFirmware result;
  result.chipName = entry.GetChipName();
  const std::string& type = entry.GetFWType();
  const fs::path path = entry.GetFWPath();
  const char* vid = entry.GetVID().c_str();
  const char* pid = entry.GetPID().c_str();

  auto refuse = [&](const std::string& text, const std::string& caption) {
    result.refusal = UserNotice::Message(text, caption);
    image.m_bImagePresent = false;
    return result;
  };
  auto accept = [&]() {
    result.loaded = true;
    image.m_bImagePresent = true;
    return result;
  };
  const std::optional<FamilyCode> family = FindFamilyCode(entry.GetChipName());
  // The run programs the buffer of the chip's family (an unknown chip counts
  // as family 0): an image loaded into the other buffer would leave the run
  // programming whatever that one held before.
  const bool chip32 = family && IsFamily32(*family);
  auto mismatch = [&]() {
    return refuse(FormatText("The firmware type %s of special VID %s, PID %s does not suit the chip %s!",
                             type.c_str(), vid, pid, entry.GetChipName().c_str()),
                  "");
  };

  if (EqualsIgnoringAsciiCase(type, "KX6")) {
    if (chip32) return mismatch();
    const LoadResult loaded = StaysInside(path) ? LoadSpecialKx6(image.code, path)
                                                : LoadResult{false, kMsgLoadKx6Failed, kCaptionError};
    if (!loaded.ok) return refuse(kMsgLoadKx6Failed, kCaptionError);
    return accept();
  }
  if (EqualsIgnoringAsciiCase(type, "HEX")) {
    if (!chip32) return mismatch();
    result.codeSecurity = entry.GetCodeSecurity();
    if (!StaysInside(path) || !LoadHexImage(image.code, path, *family).ok)
      return refuse(FormatText("The format of hex file for special VID %s, PID %s is wrong!", vid, pid), "");
    return accept();
  }
  if (EqualsIgnoringAsciiCase(type, "BIN")) {
    if (!chip32) return mismatch();
    result.codeSecurity = entry.GetCodeSecurity();
    if (!StaysInside(path) || !LoadBinImage(image.code, path, *family).ok)
      return refuse(FormatText("The BIN file for special VID %s, PID %s cannot be loaded!", vid, pid), "");
    return accept();
  }
  return refuse(FormatText("The firmware type \"%s\" of special VID %s, PID %s is not supported!",
                           type.c_str(), vid, pid),
                "");
}

}  // namespace zisp
