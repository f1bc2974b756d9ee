#include "image/image_summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "image/hex_bin_image.h"
#include "image/kx6_file.h"
#include "support/temp_folder.h"

using namespace zisp;
namespace fs = std::filesystem;
using zisp::test::TempFolder;

namespace {

std::string Kx6(const std::string& chip, const std::string& code) {
  std::string header(256, '\0');
  const std::string field = std::string(15 - chip.size(), ' ') + chip + ' ';
  header.replace(0, field.size(), field);
  return header + code;
}

void SetTime(const fs::path& file, time_t when) {
  const utimbuf times{when, when};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// What Load File leaves for a file, then what the window would show of it.
struct Loaded {
  LoadResult result;
  LoadedImageSummary summary;
};

Loaded Load(const std::string& chip, const fs::path& file) {
  FirmwareImage image;
  Loaded loaded;
  loaded.result =
      IsFamily32(LookupFamilyCode(chip)) ? LoadHexBinFile(image, chip, file) : LoadKx6File(image, chip, file);
  loaded.summary = SummariseLoadedImage(image);
  return loaded;
}

}  // namespace

TEST(ImageSummary, ShowsChipFileChecksumSizeAndTimeOfTheLoadedFile) {
  TempFolder dir;
  struct Case {
    const char* name;
    const char* chip;
    std::string bytes;
    uint16_t checksum;  // as the package made of the file logs it
  };
  const Case cases[] = {
      // ByteSum16 of the code part: 61 62 63.
      {"fw.KX6", "KX6P7764", Kx6("KX6P7764", "abc"), 0x0126},
      // WordSum16 up to the last supplied byte: 0201 + 0403; the gap at 4..5
      // holds the fill (FFFF) and the last byte is rounded up to a word.
      {"fw.hex", "KX48P72x", ":0400000001020304F2\n:01000600AA4F\n:00000001FF\n",
       uint16_t(0x0201 + 0x0403 + 0xFFFF + 0xFFAA)},
      // A BIN file is its own bytes.
      {"fw.bin", "KX48P72x", std::string("\x01\x02\x03\x04", 4), 0x0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.write(c.name, c.bytes);
    SetTime(file, 1'800'000'000);
    const Loaded loaded = Load(c.chip, file);
    ASSERT_TRUE(loaded.result.ok) << loaded.result.message;
    EXPECT_TRUE(loaded.summary.present);
    EXPECT_EQ(loaded.summary.chip, c.chip);
    EXPECT_EQ(loaded.summary.path, file);
    EXPECT_TRUE(loaded.summary.fileReadable);
    EXPECT_EQ(loaded.summary.checksum, c.checksum);
    EXPECT_EQ(loaded.summary.fileSize, c.bytes.size());
    EXPECT_EQ(loaded.summary.modified, 1'800'000'000);

    // The package tool sums the same bytes.
    std::string error;
    const auto packed = FirmwareFileImageBytes(file, c.chip, LookupFamilyCode(c.chip), error);
    ASSERT_TRUE(packed) << error;
    EXPECT_EQ(ImageChecksum(*packed, LookupFamilyCode(c.chip)), c.checksum);
  }
}

TEST(ImageSummary, RefusedOrMissingImagesShowAsAbsent) {
  TempFolder dir;
  // Another chip's KX6 file, and a HEX file without data.
  EXPECT_FALSE(Load("KX6P7764", dir.write("other.KX6", Kx6("KX6P7733", "abc"))).summary.present);
  EXPECT_FALSE(Load("KX48P72x", dir.write("empty.hex", ":00000001FF\n")).summary.present);
  EXPECT_FALSE(SummariseLoadedImage(FirmwareImage{}).present);

  // Loaded, then removed from disk: still the loaded image, without figures.
  const fs::path file = dir.write("gone.KX6", Kx6("KX6P7764", "abc"));
  FirmwareImage image;
  ASSERT_TRUE(LoadKx6File(image, "KX6P7764", file).ok);
  fs::remove(file);
  const LoadedImageSummary summary = SummariseLoadedImage(image);
  EXPECT_TRUE(summary.present);
  EXPECT_FALSE(summary.fileReadable);
  EXPECT_EQ(summary.fileSize, 0u);
}

TEST(ImageSummary, KxChecksumCoversTheCodePartTheRunPrograms) {
  TempFolder dir;
  // A code part longer than CodeBuffer8: the run programs its first 0x8400
  // bytes, so those are summed.
  std::string code(kCodeBuffer8Size + 16, '\x01');
  const Loaded loaded = Load("KX6P7764", dir.write("long.KX6", Kx6("KX6P7764", code)));
  ASSERT_TRUE(loaded.summary.fileReadable);
  EXPECT_EQ(loaded.summary.checksum, uint16_t(kCodeBuffer8Size & 0xFFFF));
}
