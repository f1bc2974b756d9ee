/*
 * Tests ReadPackageResources, which takes the parsed container, a FirmwareImage and a
 * PackageTempFolder and returns PackageContents. The result says whether package mode stays on and
 * holds the password, VID, PID, chip name, code security, any settings from an embedded zip, and
 * the notices for the window. The fixture builds containers behind a fake program, acquires a temp
 * folder in a scratch directory, and fills both code buffers with 0xEE so the tests can see which
 * bytes the reader wrote. Read sorts the notices into log lines and message boxes.
 * RemovePackageFiles later deletes what was unpacked.
 */
#include "package/package_reader.h"

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "pack/zip_writer.h"
#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SettingsFileBytes;
using testing::Utf16Resource;

// Writes a real archive to disk through ZipWriter and reads its bytes back, so the settings
// resource holds a genuine zip.
std::vector<uint8_t> ZipBytes(const fs::path& path,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  pack::ZipWriter zip;
  EXPECT_TRUE(zip.Open(path));
  for (const auto& [name, data] : files) EXPECT_TRUE(zip.AddFile(name, data));
  EXPECT_TRUE(zip.Close());
  const std::string bytes = ReadBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class PackageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Acquire(dir / "T"));
    image.code.CodeBuffer8.fill(0xEE);
    image.code.CodeBuffer32.fill(0xEE);
  }

  PackageResources Resources(const std::vector<PackageResource>& list) {
    // These 64 bytes of 0x7F carry no magic, so the container behind them is the only one found.
    std::vector<uint8_t> file(64, 0x7F);  // stands for the program
    const auto container = BuildContainer(list);
    file.insert(file.end(), container->begin(), container->end());
    return PackageResources::ParseFileImage(file);
  }

  // Reads the package and sorts what it returned to show into the log list
  // and the message boxes, as the window does.
  bool Read(const PackageResources& resources) {
    // read is replaced on each call, while shown and log keep growing across calls. Tests that
    // read more than once clear log themselves.
    read = ReadPackageResources(image, resources, temp);
    for (const UserNotice& notice : read.notices) {
      if (notice.kind == UserNotice::Kind::LogLine) log.push_back(notice.text);
      else shown.push_back(notice.caption + ": " + notice.text);
    }
    return read.packageMode;
  }

  std::vector<uint8_t> SettingsZip() {
    // The entry names use backslashes. The settings hold one special PID entry and the start
    // picture.
    return ZipBytes(dir / "settings.zip",
                    {{"Settings\\UISettings.ini",
                      SettingsFileBytes("[UISettings]\nISPTitle=Upgrade Package\nStartButtonString=Go\n"
                                        "[SpecialPID]\nCount=1\n[SpecialPID0]\nVID=0x0C45\nPID=0x7300\n")},
                     {"Settings\\Image\\start.bmp", "BM"}});
  }

  ScratchFolder dir;
  PackageTempFolder temp;
  PackageContents read;
  FirmwareImage image;
  std::vector<std::string> shown, log;
};

TEST_F(PackageReaderTest, NoPackageResourceMeansPackageModeWithDefaults) {
  // A default PackageResources has no container. That still means package mode, with the built-in
  // password, VID and PID and no image loaded.
  ASSERT_TRUE(Read(PackageResources()));
  EXPECT_TRUE(log.empty());  // no checksum line
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(read.password, "40917263");
  EXPECT_EQ(read.vid, "0C45");
  EXPECT_EQ(read.pid, "7903");
  EXPECT_EQ(read.chipName, "");
  EXPECT_FALSE(read.settings);  // no settings: the window's defaults hold
  EXPECT_FALSE(read.codeSecurity);
  EXPECT_FALSE(image.m_bImagePresent);  // nothing to program was loaded
  EXPECT_FALSE(fs::exists(temp.SettingFiles()));
}

TEST_F(PackageReaderTest, ImageWithoutChipNameSwitchesPackageModeOff) {
  // An image with no chip name ends the read early: package mode goes off, and the password and
  // settings resources are never looked at.
  ASSERT_FALSE(Read(Resources({{kResTypeRcData, kResImage, {1, 2, 3}},
                               {kResTypeRcData, kResPassword, Utf16Resource("11112222")},
                               {kResTypeRcData, kResSettingsZip, SettingsZip()}})));
  EXPECT_EQ(read.chipName, "");
  EXPECT_EQ(read.password, "");  // later steps did not run
  EXPECT_FALSE(read.settings);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(fs::exists(temp.SettingFiles()));
}

TEST_F(PackageReaderTest, ImageSizeBoundsOfEachFamily) {
  struct Case {
    const char* chip;
    size_t size;
    bool package;
  };
  // KX6P7764 takes up to 0x8400 bytes and KX48P72x up to 0x10000. KX48P72xB accepts 0x8401, which
  // is over the KX6P7764 bound. A lower-case spelling of a known name is refused, even with only
  // 16 bytes.
  for (const Case& c :
       {Case{"KX6P7764", 0x8400, true}, Case{"KX6P7764", 0x8401, false}, Case{"KX6P77E55B", 0x8400, true},
        Case{"KX48P72x", 0x10000, true}, Case{"KX48P72x", 0x10001, false}, Case{"KX48P72xB", 0x8401, true},
        Case{"kx48p72x", 16, false}}) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.size));
    log.clear();
    std::vector<uint8_t> bytes(c.size, 0x01);
    EXPECT_EQ(Read(Resources({{kResTypeRcData, kResImage, bytes},
                              {kResTypeRcData, kResChipName, Utf16Resource(c.chip)}})),
              c.package);
    // Only an accepted image writes a log line: the checksum.
    EXPECT_EQ(log.size(), c.package ? 1u : 0u);
  }
}

TEST_F(PackageReaderTest, ImageGoesToItsFamilysBufferWithItsChecksum) {
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResImage, {0x61, 0x62, 0x63}},
                              {kResTypeRcData, kResChipName, Utf16Resource("KX6P7764")}})));
  // 0x61 + 0x62 + 0x63 = 0x126, printed as four hex digits.
  EXPECT_EQ(log, (std::vector<std::string>{"Checksum : 0126"}));
  EXPECT_EQ(image.code.CodeBuffer8[0], 0x61);
  EXPECT_EQ(image.code.CodeBuffer8[2], 0x63);
  // SetUp left 0xEE here, so the reader zeroes the buffer past the image rather than only copying
  // into it.
  EXPECT_EQ(image.code.CodeBuffer8[3], 0x00);  // nothing of an earlier image follows
  // A KX6P7764 image leaves the 32-bit buffer untouched.
  EXPECT_EQ(image.code.CodeBuffer32[0], 0xEE);
  EXPECT_TRUE(image.m_bImagePresent);
  EXPECT_EQ(read.chipName, "KX6P7764");

  log.clear();
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResImage, {0x01, 0x02, 0x03, 0x04}},
                              {kResTypeRcData, kResChipName, Utf16Resource("KX48P72xB")},
                              {kResTypeRcData, kResCodeSecurity, {3}}})));
  // 0x0604 matches 0x0201 + 0x0403, that is, the four bytes summed as little-endian 16-bit words,
  // unlike the byte sum above.
  EXPECT_EQ(log, (std::vector<std::string>{"Checksum : 0604"}));
  EXPECT_EQ(image.code.CodeBuffer32[3], 0x04);
  // The one-byte code security resource {3} becomes the level.
  EXPECT_EQ(read.codeSecurity, 3);
}

TEST_F(PackageReaderTest, EmptyTextResourcesGiveTheDefaults) {
  // Empty password and VID resources fall back to the defaults, while a non-empty PID replaces its
  // default.
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResPassword, {}},
                              {kResTypeRcData, kResVid, {}},
                              {kResTypeRcData, kResPid, Utf16Resource("7B00")}})));
  EXPECT_EQ(read.password, "40917263");
  EXPECT_EQ(read.vid, "0C45");
  EXPECT_EQ(read.pid, "7B00");
}

TEST_F(PackageReaderTest, DamagedContainerIsReportedAndNotUsed) {
  std::vector<uint8_t> file(64, 0x7F);
  const auto container = BuildContainer(
      {{kResTypeRcData, kResChipName, Utf16Resource("KX6P7764")}, {kResTypeRcData, kResImage, {1, 2, 3}}});
  file.insert(file.end(), container->begin(), container->end());
  // Byte 6 of the container is changed, so its CRC fails before any resource is used.
  file[70] ^= 0xFF;
  EXPECT_FALSE(Read(PackageResources::ParseFileImage(file)));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0],
            "Error: The upgrade package inside this program is damaged (the package data fails its "
            "CRC check) and cannot be used.");
  // chipName holds no value at all, not even an empty string.
  EXPECT_FALSE(read.chipName);  // not even the chip was read
  EXPECT_EQ(read.password, "");
  EXPECT_EQ(image.code.CodeBuffer8[0], 0xEE);
  EXPECT_FALSE(image.m_bImagePresent);
}

TEST_F(PackageReaderTest, SettingsAreUnpackedAndRemovedAtTheEnd) {
  // The settings zip alone, with no image, is enough to keep package mode.
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResSettingsZip, SettingsZip()}})));
  ASSERT_TRUE(read.settings);
  EXPECT_EQ(read.settings->title, "Upgrade Package");
  EXPECT_EQ(read.settings->startButton, "Go");
  EXPECT_EQ(read.settings->startMsg, "");  // settings read: empty replaces the default
  ASSERT_EQ(read.settings->specialPids.size(), 1u);
  const std::string startPicture = read.settings->skinPicturePaths[kSkinStart];
  EXPECT_NE(startPicture, "");
  EXPECT_TRUE(fs::exists(startPicture));
  EXPECT_TRUE(fs::exists(temp.SettingsZip()));
  EXPECT_TRUE(fs::is_directory(temp.SettingFiles() / "Settings"));

  const fs::path zip = temp.SettingsZip(), unpacked = temp.SettingFiles();
  // Deletes the unpacked folder and the pictures in it, but leaves the zip copy.
  RemovePackageFiles(temp);
  EXPECT_FALSE(fs::exists(unpacked));
  EXPECT_FALSE(fs::exists(startPicture));
  EXPECT_TRUE(fs::exists(zip));
}

TEST_F(PackageReaderTest, TheChecksumLineComesBeforeTheSettingsWarnings) {
  const std::vector<uint8_t> zip = ZipBytes(
      dir / "warn.zip",
      {{"Settings\\UISettings.ini",
        SettingsFileBytes("[SpecialPID]\nCount=2\n[SpecialPID0]\nVID=0x1111\nPID=0x2222\nCodeSecurity=7\n"
                          "[SpecialPID1]\nVID=0x3333\nPID=0x4444\nCodeSecurity=9\n")}});
  // The checksum line must come before the warnings even though the settings resource is listed
  // first. Both special entries are dropped for their code security levels of 7 and 9.
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResSettingsZip, zip},
                              {kResTypeRcData, kResImage, {0x61, 0x62, 0x63}},
                              {kResTypeRcData, kResChipName, Utf16Resource("KX6P7764")}})));
  const std::vector<UserNotice> expected = {
      UserNotice::Log("Checksum : 0126"),
      UserNotice::Message("The code security setting of special VID 0x1111, PID 0x2222 is wrong."),
      UserNotice::Message("The code security setting of special VID 0x3333, PID 0x4444 is wrong.")};
  EXPECT_EQ(read.notices, expected);
  ASSERT_TRUE(read.settings);
  EXPECT_TRUE(read.settings->specialPids.empty());
  EXPECT_TRUE(read.settings->warnings.empty());  // handed on once, in notices
}

TEST_F(PackageReaderTest, LeftoversAreReplacedAndABadArchiveLeavesNoSettings) {
  // A leftover from an earlier run is placed in the unpack folder before reading.
  testing::WriteBytes(temp.SettingFiles() / "Settings/stale.txt", "old");
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResSettingsZip, SettingsZip()}})));
  // Unpacking replaces the whole folder, so the stale file is gone.
  EXPECT_FALSE(fs::exists(temp.SettingFiles() / "Settings/stale.txt"));

  // An entry that climbs out with ../ makes the whole archive fail: no settings, and nothing
  // written beside the folder.
  const std::vector<uint8_t> slip = ZipBytes(dir / "slip.zip", {{"../escape.ini", "x"}});
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResSettingsZip, slip}})));
  EXPECT_FALSE(read.settings);
  EXPECT_FALSE(fs::exists(temp.folder() / "escape.ini"));

  // Only the PK signature and two bytes, which is not a readable zip.
  const std::vector<uint8_t> garbage = {'P', 'K', 1, 2};
  ASSERT_TRUE(Read(Resources({{kResTypeRcData, kResSettingsZip, garbage}})));
  EXPECT_FALSE(read.settings);
  // shown spans all three reads here, so none of the bad archives raised a message box.
  EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace zisp
