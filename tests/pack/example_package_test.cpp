/*
 * Checks the example assets the build produces: the skin pictures painted in code, their 24-bit
 * BMP encoding, the demo KX6 and hex firmware, and the finished example package. The package is
 * read back through PackageResources and ReadPackageResources, the path the window takes. Le reads
 * little-endian header fields of an encoded bitmap, so sizes and offsets compare as numbers. The
 * package test reads the built file under ZISP_BINARY_DIR. It removes the files it unpacked into
 * its temporary folder at the end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/special_pid_firmware.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"
#include "pack/example_assets.h"
#include "package/package_reader.h"
#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using pack::kTransparent;
using pack::Picture;

// Builds the value from the highest byte down, shifting left by 8 each step. For bytes 36 00 00 00
// at offset 10 it gives 0x36 = 54. The caller must keep at + bytes within s.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Pictures must come in this fixed order with these sizes, since the loop pairs skin[i] with
// expected[i].
TEST(ExampleSkin, PicturesHaveTheWindowsSizesAndTransparentCorners) {
  const auto skin = pack::PaintExampleSkin();
  ASSERT_EQ(skin.size(), 7u);
  struct Expect {
    const char* name;
    int w, h;
  };
  const Expect expected[] = {{"Background.bmp", 600, 410},   {"start.bmp", 128, 35},
                             {"start_mo.bmp", 128, 35},      {"DeviceInfo.bmp", 128, 35},
                             {"DeviceInfo_mo.bmp", 128, 35}, {"Exit.bmp", 20, 20},
                             {"Exit_mo.bmp", 20, 20}};
  for (size_t i = 0; i < skin.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Picture& p = skin[i].picture;
    EXPECT_EQ(skin[i].name, expected[i].name);
    EXPECT_EQ(p.width, expected[i].w);
    EXPECT_EQ(p.height, expected[i].h);
    // Index 0 is the background, which must be opaque in every pixel. Every later picture is a
    // button with transparent corners and an opaque centre.
    const bool button = i > 0;
    EXPECT_EQ(p.at(0, 0) == kTransparent, button);
    EXPECT_EQ(p.at(p.width - 1, p.height - 1) == kTransparent, button);
    EXPECT_FALSE(p.at(p.width / 2, p.height / 2) == kTransparent);
    if (!button) {
      for (const auto& px : p.pixels) ASSERT_FALSE(px == kTransparent);
    }
  }
  // Hover pictures differ from the normal ones.
  EXPECT_NE(skin[1].picture.pixels, skin[2].picture.pixels);
  EXPECT_NE(skin[5].picture.pixels, skin[6].picture.pixels);
}

TEST(ExampleSkin, BitmapFilesAre24BitBottomUpWithPaddedRows) {
  // 3 by 2 pixels, listed top row first, three channel bytes each. A row is 9 bytes padded to 12,
  // so the file is 54 header bytes plus 24.
  Picture p{3, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}}};
  const std::string bmp = pack::EncodeBmp24(p);
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);  // rows of 9 bytes padded to 12
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // BMP header fields: file size at 2, pixel data offset at 10, width at 18, height at 22, bits
  // per pixel at 28, compression at 30.
  EXPECT_EQ(Le(bmp, 2, 4), bmp.size());
  EXPECT_EQ(Le(bmp, 10, 4), 54u);
  EXPECT_EQ(Le(bmp, 18, 4), 3u);
  EXPECT_EQ(Le(bmp, 22, 4), 2u);
  EXPECT_EQ(Le(bmp, 28, 2), 24u);
  EXPECT_EQ(Le(bmp, 30, 4), 0u);
  // The first stored row is the bottom one, blue first.
  EXPECT_EQ(static_cast<uint8_t>(bmp[54]), 12);
  // Pixel {10, 11, 12} opens the bottom row, so byte 54 is its 12 and byte 56 its 10. The top row
  // starts 12 bytes later, past the padding, with the 3 of {1, 2, 3}.
  EXPECT_EQ(static_cast<uint8_t>(bmp[56]), 10);
  EXPECT_EQ(static_cast<uint8_t>(bmp[54 + 12]), 3);
}

TEST(ExampleFirmware, Kx6AndHexMatchTheirChips) {
  const auto kx6 = pack::MakeDemoKx6("KX6P7764");
  ASSERT_TRUE(kx6);
  // The test relies on catalogue row 0 describing KX6P7764; the KX6 must be exactly that row's
  // image size.
  const ChipParameters& row = ChipParametersTable[0];
  ASSERT_EQ(kx6->size(), row.imageSize);
  EXPECT_EQ(kx6->substr(0, 16), "       KX6P7764 ");
  EXPECT_TRUE(Kx6HeaderMatches(std::span(reinterpret_cast<const uint8_t*>(kx6->data()), 256), "KX6P7764"));
  // Word addresses are doubled into byte offsets and counted after the 256-byte header.
  const size_t version = 256 + 2 * row.versionWordAddr;
  EXPECT_EQ(kx6->substr(version, 4), std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(static_cast<uint8_t>((*kx6)[256 + 2 * row.codeOptionAddr]), 0x5A);
  // MakeDemoKx6 gives nothing for a 32-bit chip or an unknown name, and MakeDemoHex gives nothing
  // for an 8-bit chip.
  EXPECT_FALSE(pack::MakeDemoKx6("KX48P72x"));
  EXPECT_FALSE(pack::MakeDemoKx6("KX6P9999"));

  const auto hex = pack::MakeDemoHex("KX48P72x");
  ASSERT_TRUE(hex);
  std::array<uint8_t, kCodeBuffer32Size> image{};
  std::istringstream in(*hex);
  const HexParseResult parsed = ParseHexImage(in, image);
  ASSERT_TRUE(parsed.ok) << parsed.message;
  EXPECT_EQ(parsed.bytesStored, 0xC00u);
  EXPECT_EQ(image[3], 0x20);  // initial stack pointer 0x20002000
  EXPECT_EQ(image[4], 0x01);  // reset handler 0x101
  EXPECT_FALSE(pack::MakeDemoHex("KX6P7764"));
}

// The example package that the build makes, read as the window reads it.
TEST(ExamplePackage, ReadsBackWithItsSettingsSkinAndSpecialFirmware) {
  // The package the build writes; this test fails if it has not been built.
  const fs::path file = fs::path(ZISP_BINARY_DIR) / "examples/package/zantrel-isp-example-package";
  const PackageResources resources = PackageResources::ReadFromFile(file);
  ASSERT_EQ(resources.status(), ContainerStatus::Valid) << file;

  testing::ScratchFolder dir;
  PackageTempFolder temp;
  ASSERT_TRUE(temp.Acquire(dir / "T"));
  FirmwareImage image;
  const PackageContents read = ReadPackageResources(image, resources, temp);
  ASSERT_TRUE(read.packageMode);
  ASSERT_EQ(read.notices.size(), 1u);  // nothing to warn about, one log line
  EXPECT_EQ(read.notices[0], UserNotice::Log("Checksum : " + ReadResourceText(resources, kResChecksum)));
  EXPECT_EQ(read.chipName, "KX48P72x");
  EXPECT_EQ(read.password, ZISP_DEFAULT_PASSWORD);
  ASSERT_TRUE(read.settings);
  const PackageSettings& settings = *read.settings;
  EXPECT_EQ(settings.title, "Upgrade Package");
  EXPECT_EQ(settings.startMsg, "Start updating...");
  EXPECT_EQ(settings.successMsg, "Update successful");
  EXPECT_EQ(settings.failMsg, "Update failed");
  EXPECT_EQ(settings.startButton, "Start updating");
  EXPECT_EQ(settings.deviceButton, "Device information");
  EXPECT_EQ(settings.checkDeviceCmd.size(), 16u);
  EXPECT_TRUE(settings.checkBootLoaderId);
  for (const auto& picture : settings.skinPicturePaths) EXPECT_NE(picture, "");
  EXPECT_EQ(fs::path(settings.skinPicturePaths[kSkinStart]).filename(), "start.bmp");

  // Each of the two special-PID entries must load against the package's own image without a
  // refusal.
  ASSERT_EQ(settings.specialPids.size(), 2u);
  for (const auto& entry : settings.specialPids) {
    const SpecialFirmware firmware = LoadSpecialPidFirmware(entry, image);
    EXPECT_TRUE(firmware.loaded) << entry.GetFWPath();
    EXPECT_FALSE(firmware.refusal) << firmware.refusal->text;
  }
  // Removes the files unpacked into the temporary folder.
  RemovePackageFiles(temp);
}

}  // namespace
}  // namespace zisp
