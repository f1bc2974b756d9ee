/*
 * Tests the reading of an unpacked settings folder. LoadUiSettings reads UISettings.ini under the
 * given Settings folder into a PackageSettings, finds the skin pictures in its Image folder and
 * takes on the special PID list with its warnings. LoadSpecialPids reads that list on its own.
 * LoadSpecialPidFirmware then loads one entry's firmware file from FWFiles into the FirmwareImage
 * and reports success, a refusal notice, the chip name and any code security level. The fixture
 * lays files out under a scratch folder in the shape of the unpacked archive.
 */
#include "package/package_settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/special_pid_firmware.h"
#include "image/firmware_image.h"
#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::SettingsFileBytes;
using testing::WriteBytes;

class PackageSettingsTest : public ::testing::Test {
 protected:
  // This is the Settings folder inside SettingFiles, the same layout the reader test unpacks into.
  fs::path S() const { return dir / "SettingFiles/Settings"; }
  void WriteSettings(std::string_view lines) { WriteBytes(S() / "UISettings.ini", SettingsFileBytes(lines)); }

  ScratchFolder dir;
  FirmwareImage image;
};

TEST_F(PackageSettingsTest, ReadsTheUiSectionAndFindsLowerCasePictures) {
  WriteSettings(
      "[UISettings]\n"
      "ISPTitle=Upgrade Package\n"
      "ISPStartMSG=Start updating...\n"
      "ISPSuccessMSG=Update successful\n"
      "ISPFailMSG=Update failed\n"
      "StartButtonString=Start updating\n"
      "DeviceButtonString=Device information\n"
      "CheckDeviceCmd=3D91B7E4062C8F5B\n"
      "CheckBootLoaderID=1\n");
  // The pictures are written in mixed case, and start.bmp and start_mo.bmp must still be found. No
  // hover picture for Exit is written.
  for (const char* name :
       {"Background.bmp", "start.bmp", "start_mo.bmp", "DeviceInfo.bmp", "DeviceInfo_mo.bmp", "Exit.bmp"})
    WriteBytes(S() / "Image" / name, "BM");

  const PackageSettings settings = LoadUiSettings(S());
  EXPECT_EQ(settings.title, "Upgrade Package");
  EXPECT_EQ(settings.startMsg, "Start updating...");
  EXPECT_EQ(settings.successMsg, "Update successful");
  EXPECT_EQ(settings.failMsg, "Update failed");
  EXPECT_EQ(settings.startButton, "Start updating");
  EXPECT_EQ(settings.deviceButton, "Device information");
  EXPECT_EQ(settings.checkDeviceCmd, "3D91B7E4062C8F5B");
  EXPECT_TRUE(settings.checkBootLoaderId);
  // The returned path is the file as it exists on disk, in its own letter case.
  EXPECT_EQ(settings.skinPicturePaths[kSkinStart], (S() / "Image/start.bmp").string());
  EXPECT_EQ(settings.skinPicturePaths[kSkinStartHover], (S() / "Image/start_mo.bmp").string());
  EXPECT_EQ(settings.skinPicturePaths[kSkinBackground], (S() / "Image/Background.bmp").string());
  EXPECT_EQ(settings.skinPicturePaths[kSkinExitHover], "");  // missing picture: none
  EXPECT_TRUE(settings.specialPids.empty());
  EXPECT_TRUE(settings.warnings.empty());
}

TEST_F(PackageSettingsTest, MissingKeysReplaceTheDefaultsWithEmptyValues) {
  // Only ISPTitle and CheckBootLoaderID are present, so every other key reads as empty.
  WriteSettings("[UISettings]\nISPTitle=T\nCheckBootLoaderID=2\n");
  const PackageSettings settings = LoadUiSettings(S());
  EXPECT_EQ(settings.startMsg, "");  // the run's first log line is empty, not "Start program"
  EXPECT_EQ(settings.startButton, "");
  EXPECT_TRUE(settings.checkBootLoaderId);  // 2 counts as on

  // A folder without UISettings.ini gives empty strings, a false flag, no special PIDs and no
  // pictures, not the window's defaults.
  const PackageSettings none = LoadUiSettings(dir / "nowhere");
  EXPECT_EQ(none.successMsg, "");
  EXPECT_FALSE(none.checkBootLoaderId);
  EXPECT_TRUE(none.specialPids.empty());
  for (const auto& path : none.skinPicturePaths) EXPECT_EQ(path, "");
}

TEST_F(PackageSettingsTest, LongValuesAreCutAt259Units) {
  WriteSettings("[UISettings]\nISPTitle=" + std::string(400, 'x') + "\n");
  // 400 characters are cut to the first 259, the same limit that applies to text resources.
  EXPECT_EQ(LoadUiSettings(S()).title, std::string(259, 'x'));
}

TEST_F(PackageSettingsTest, WrongCodeSecurityDropsOnlyThatEntryWithAWarningInFileOrder) {
  WriteSettings(
      "[UISettings]\nISPTitle=T\n"
      "[SpecialPID]\nCount=4\n"
      "[SpecialPID0]\nVID=0x0C45\nPID=0x7300\nChipName=KX6P7764\nFWName=a.kx6\nFWType=KX6\nCodeSecurity=2\n"
      "[SpecialPID1]\nVID=0x1111\nPID=0x2222\nCodeSecurity=3\n"
      "[SpecialPID2]\nVID=0x3333\nPID=0x4444\nCodeSecurity=-1\n"
      "[SpecialPID3]\nVID=0x5555\nPID=0x6666\nChipName=KX48P72x\nFWName=b.hex\nFWType=HEX\n");
  // Count=4 asks for four sections. CodeSecurity 3 and -1 are refused, while 2 and an absent key
  // are kept, so two entries remain in file order.
  const SpecialPidList list = LoadSpecialPids(S(), S() / "UISettings.ini");
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].GetVID(), "0x0C45");
  EXPECT_EQ(list.entries[0].GetCodeSecurity(), 2);
  // The firmware path is the FWFiles folder joined to FWName with a slash.
  EXPECT_EQ(list.entries[0].GetFWPath(), (S() / "FWFiles").string() + "/a.kx6");
  EXPECT_EQ(list.entries[1].GetVID(), "0x5555");
  // A missing CodeSecurity key reads as 0 and draws no warning.
  EXPECT_EQ(list.entries[1].GetCodeSecurity(), 0);
  const std::vector<UserNotice> expected = {
      UserNotice::Message("The code security setting of special VID 0x1111, PID 0x2222 is wrong."),
      UserNotice::Message("The code security setting of special VID 0x3333, PID 0x4444 is wrong.")};
  // There is one warning per dropped entry, naming its VID and PID, in file order.
  EXPECT_EQ(list.warnings, expected);
  // The whole settings read hands the same warnings on, as message boxes with
  // the application's own title.
  const PackageSettings settings = LoadUiSettings(S());
  EXPECT_EQ(settings.specialPids.size(), 2u);
  EXPECT_EQ(settings.warnings, expected);
}

TEST_F(PackageSettingsTest, CountWithAMissingSectionMakesAnEmptyEntry) {
  // Count=3 with no [SpecialPID1] section: the count, not the sections present, decides how many
  // entries there are.
  WriteSettings(
      "[SpecialPID]\nCount=3\n"
      "[SpecialPID0]\nVID=0x0001\n"
      "[SpecialPID2]\nVID=0x0003\nCodeSecurity=1\n");
  const SpecialPidList list = LoadSpecialPids(S(), S() / "UISettings.ini");
  ASSERT_EQ(list.entries.size(), 3u);
  const SpecialPidEntry& second = list.entries[1];
  // The missing section gives an entry whose fields are all empty and whose level is 0.
  EXPECT_EQ(second.GetVID(), "");
  EXPECT_EQ(second.GetPID(), "");
  EXPECT_EQ(second.GetChipName(), "");
  EXPECT_EQ(second.GetFWType(), "");
  EXPECT_EQ(second.GetCodeSecurity(), 0);
  EXPECT_EQ(list.entries[2].GetCodeSecurity(), 1);
  EXPECT_TRUE(list.warnings.empty());
}

TEST_F(PackageSettingsTest, SpecialFirmwareLoadsByTypeAndRefusesWhatWouldLeaveAStaleBuffer) {
  // A KX6 file whose code part starts with 11 22, a HEX record of 2 bytes at
  // 0x0010, a BIN image of 3 bytes.
  std::string kx6(256, ' ');
  // 256 spaces of head, then the code bytes.
  kx6 += "\x11\x22\x33\x44";
  WriteBytes(S() / "FWFiles/demo.kx6", kx6);
  WriteBytes(S() / "FWFiles/Demo.HEX", ":02001000ABCD76\n:00000001FF\n");
  WriteBytes(S() / "FWFiles/demo.bin", "\x5A\x5B\x5C");
  WriteBytes(S() / "FWFiles/broken.hex", "not hex at all\n");
  // A file beside the Settings folder that can only be reached by climbing out of FWFiles.
  WriteBytes(dir / "outside.bin", "\x01\x02");

  struct Case {
    const char* name;
    std::string chip, file, type;
    bool ok;
    std::string message, caption;
  };
  // File names match regardless of case (demo.hex finds Demo.HEX, DEMO.BIN finds demo.bin), and so
  // do FWType values. Only a missing KX6 file carries the caption Error. A missing HEX file is
  // reported the same way as a malformed one. BIN and HEX are refused for KX6P7764, and a path
  // leaving FWFiles cannot be loaded.
  const std::vector<Case> cases = {
      {"kx6", "KX6P7764", "demo.kx6", "KX6", true, "", ""},
      {"hex lower case", "KX48P72x", "demo.hex", "hex", true, "", ""},
      {"bin for a 32-bit chip", "KX48P71x", "DEMO.BIN", "BIN", true, "", ""},
      {"missing kx6", "KX6P7764", "gone.kx6", "kx6", false, "Load KX6 File Failed!!", "Error"},
      {"bad hex", "KX48P72x", "broken.hex", "HEX", false,
       "The format of hex file for special VID 0x0C45, PID 0x7300 is wrong!", ""},
      {"missing hex", "KX48P72x", "gone.hex", "HEX", false,
       "The format of hex file for special VID 0x0C45, PID 0x7300 is wrong!", ""},
      {"bin for an 8-bit chip", "KX6P7764", "demo.bin", "BIN", false,
       "The firmware type BIN of special VID 0x0C45, PID 0x7300 does not suit the chip KX6P7764!", ""},
      {"hex for an 8-bit chip", "KX6P7764", "demo.hex", "HEX", false,
       "The firmware type HEX of special VID 0x0C45, PID 0x7300 does not suit the chip KX6P7764!", ""},
      {"unknown type", "KX48P72x", "demo.bin", "S19", false,
       "The firmware type \"S19\" of special VID 0x0C45, PID 0x7300 is not supported!", ""},
      {"climbs out", "KX48P71x", "../../../outside.bin", "BIN", false,
       "The BIN file for special VID 0x0C45, PID 0x7300 cannot be loaded!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings("[SpecialPID]\nCount=1\n[SpecialPID0]\nVID=0x0C45\nPID=0x7300\nChipName=" + c.chip +
                  "\nFWName=" + c.file + "\nFWType=" + c.type + "\nCodeSecurity=2\n");
    const SpecialPidList list = LoadSpecialPids(S(), S() / "UISettings.ini");
    ASSERT_EQ(list.entries.size(), 1u);
    // Each case starts from 0xEE buffers and an image marked present. A refused load must
    // therefore clear m_bImagePresent rather than leave the earlier bytes standing as loaded.
    image.code.CodeBuffer8.fill(0xEE);
    image.code.CodeBuffer32.fill(0xEE);
    image.m_bImagePresent = true;

    const SpecialFirmware firmware = LoadSpecialPidFirmware(list.entries[0], image);
    EXPECT_EQ(firmware.loaded, c.ok);
    // The chip name is handed back even when loading fails.
    EXPECT_EQ(firmware.chipName, c.chip);
    EXPECT_EQ(image.m_bImagePresent, c.ok);
    if (c.ok) {
      // A successful load carries no refusal notice.
      EXPECT_FALSE(firmware.refusal);
    } else {
      ASSERT_TRUE(firmware.refusal);
      EXPECT_EQ(firmware.refusal->kind, UserNotice::Kind::MessageBox);
      EXPECT_EQ(firmware.refusal->text, c.message);
      EXPECT_EQ(firmware.refusal->caption, c.caption);
    }
  }
}

TEST_F(PackageSettingsTest, SpecialFirmwareBytesLandInTheFamilysBuffer) {
  // The code bytes 11 22 follow the 256-byte head, so they land at the start of the 8-bit buffer.
  WriteBytes(S() / "FWFiles/demo.kx6", std::string(256, ' ') + "\x11\x22");
  WriteBytes(S() / "FWFiles/demo.hex", ":02001000ABCD76\n");
  WriteSettings(
      "[SpecialPID]\nCount=2\n"
      "[SpecialPID0]\nChipName=KX6P7764\nFWName=demo.kx6\nFWType=KX6\nCodeSecurity=2\n"
      "[SpecialPID1]\nChipName=KX48P71x\nFWName=demo.hex\nFWType=Hex\nCodeSecurity=1\n");
  const SpecialPidList list = LoadSpecialPids(S(), S() / "UISettings.ini");
  ASSERT_EQ(list.entries.size(), 2u);

  const SpecialFirmware kx6 = LoadSpecialPidFirmware(list.entries[0], image);
  ASSERT_TRUE(kx6.loaded);
  EXPECT_EQ(image.code.CodeBuffer8[0], 0x11);
  EXPECT_EQ(image.code.CodeBuffer8[1], 0x22);
  EXPECT_FALSE(kx6.codeSecurity);  // a KX6 entry leaves the level alone

  const SpecialFirmware hex = LoadSpecialPidFirmware(list.entries[1], image);
  ASSERT_TRUE(hex.loaded);
  // The HEX record's address 0x0010 places AB CD at index 0x10 of the 32-bit buffer.
  EXPECT_EQ(image.code.CodeBuffer32[0x10], 0xAB);
  EXPECT_EQ(image.code.CodeBuffer32[0x11], 0xCD);
  EXPECT_EQ(image.code.CodeBuffer32[0x12], 0x00);  // family 13 fills with zeros
  // For a HEX entry, the level comes from its CodeSecurity key.
  EXPECT_EQ(hex.codeSecurity, 1);
  EXPECT_EQ(hex.chipName, "KX48P71x");
}

}  // namespace
}  // namespace zisp
