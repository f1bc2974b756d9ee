/*
 * Tests the package builder both as a library call and through the zantrel-isp-pack executable.
 * The fixture copies the running test program as the base executable and writes a small hex image,
 * a KX6 file and a settings folder into a scratch folder. Built packages are read back with
 * PackageResources and ReadPackageResources, as the window reads them. The tests check stored
 * resources, checksums and settings. They also check that packing a package or a marked tool again
 * replaces the container on top of the base, rather than adding one. RunTool captures the
 * executable's combined output and exit status.
 */
#include "pack/package_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "image/firmware_image.h"
#include "package/package_reader.h"
#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using pack::BuildPackage;
using pack::MakePackageResources;
using pack::PackageOptions;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SettingsFileBytes;
using testing::WriteBytes;

// The pack executable as built; the tool tests need it to exist.
const fs::path kPackTool = fs::path(ZISP_BINARY_DIR) / "src/pack/zantrel-isp-pack";

struct ToolRun {
  int status = -1;
  std::string output;
};

// The arguments are joined into one shell command line. Stderr is redirected into the pipe, so
// refusal sentences land in output together with normal output.
ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  FILE* pipe = ::popen((kPackTool.string() + " " + arguments + " 2>&1").c_str(), "r");
  // If popen fails, status stays -1 and output empty.
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = ::pclose(pipe);
  // A child ended by a signal also gives -1, so a status of 0 always means a normal exit with code
  // 0.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any program can carry a package; this test program stands in for the window.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), dir / "base");
    // Intel hex: four data bytes at address 0, two more at address 6, then the end record.
    // Addresses 4 and 5 are left unwritten.
    WriteBytes(dir / "fw.hex", ":0400000001020304F2\n:02000600AABB93\n:00000001FF\n");
    // A 256-byte header of 'H' followed by three code bytes. The later read-back shows only "abc"
    // is stored as the image.
    WriteBytes(dir / "fw.kx6", std::string(256, 'H') + "abc");
    WriteBytes(dir / "settings/Settings/UISettings.ini",
               SettingsFileBytes("[UISettings]\nISPTitle=Upgrade Package\nCheckBootLoaderID=1\n"));
    WriteBytes(dir / "settings/Settings/Image/exit.bmp", "BM");
  }

  // Options that pass every check; each refusal case changes only one field of them.
  PackageOptions FullOptions() {
    PackageOptions options;
    options.baseExecutable = dir / "base";
    options.image = dir / "fw.hex";
    options.chipName = "KX48P72x";
    options.password = "12345678";
    options.vid = "0C45";
    options.pid = "7900";
    options.settings = dir / "settings";
    options.codeSecurity = 1;
    options.buildTime = "2026/12/13 01:05";
    return options;
  }

  ScratchFolder dir;
};

TEST_F(PackTest, RefusesWhatAPackageCannotCarry) {
  // 0x8401 = 33793 bytes, one more than KX6P7764's 33792. 0x10001 = 65537, one more than
  // KX48P72x's 65536.
  WriteBytes(dir / "big.bin", std::string(0x8401, 'x'));
  WriteBytes(dir / "big32.bin", std::string(0x10001, 'x'));
  struct Case {
    const char* name;
    void (*change)(PackageOptions&, const fs::path&);
    const char* error;
  };
  // Chip names are matched with case: KX48P72X with a capital X is refused.
  const Case cases[] = {
      {"chip", [](PackageOptions& s, const fs::path&) { s.chipName = "KX48P72X"; },
       "The chip name \"KX48P72X\" is not in the chip catalogue."},
      {"8-bit image",
       [](PackageOptions& s, const fs::path& d) {
         s.chipName = "KX6P7764";
         s.image = d / "big.bin";
       },
       "The image is 33793 bytes, more than the 33792 bytes that KX6P7764 can take."},
      {"32-bit image", [](PackageOptions& s, const fs::path& d) { s.image = d / "big32.bin"; },
       "The image is 65537 bytes, more than the 65536 bytes that KX48P72x can take."},
      {"kx6 for 32-bit", [](PackageOptions& s, const fs::path& d) { s.image = d / "fw.kx6"; },
       "A KX6 file serves the 8-bit chips only, and KX48P72x is a 32-bit chip."},
      {"short password", [](PackageOptions& s, const fs::path&) { s.password = "1234567"; },
       "The password must be exactly 8 decimal digits."},
      {"letter in password", [](PackageOptions& s, const fs::path&) { s.password = "1234567a"; },
       "The password must be exactly 8 decimal digits."},
      {"vid", [](PackageOptions& s, const fs::path&) { s.vid = "C45"; },
       "The VID must be exactly 4 hexadecimal digits."},
      {"pid", [](PackageOptions& s, const fs::path&) { s.pid = "79G0"; },
       "The PID must be exactly 4 hexadecimal digits."},
      {"level 4", [](PackageOptions& s, const fs::path&) { s.codeSecurity = 4; },
       "The code-security level must be 0, 1, 2 or 3."},
      {"level -1", [](PackageOptions& s, const fs::path&) { s.codeSecurity = -1; },
       "The code-security level must be 0, 1, 2 or 3."},
      {"image without chip", [](PackageOptions& s, const fs::path&) { s.chipName.reset(); },
       "A firmware image needs the chip name it is meant for."},
      {"settings without ini",
       [](PackageOptions& s, const fs::path& d) { s.settings = d / "settings/Settings/Image"; }, nullptr},
  };
  // Each case starts from the full options again, so only its own change can cause the refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageOptions options = FullOptions();
    c.change(options, dir.path());
    const auto result = BuildPackage(options, dir / "out");
    EXPECT_FALSE(result.ok);
    // A null error, as for settings without an ini, means the refusal's wording is not checked,
    // only that there is one.
    if (c.error) {
      EXPECT_EQ(result.error, c.error);
    }
    EXPECT_FALSE(result.error.empty());
    // A refused build must not leave a partial output file.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST_F(PackTest, BuiltPackageReadsBackAsTheWindowReadsIt) {
  const auto built = BuildPackage(FullOptions(), dir / "package");
  ASSERT_TRUE(built.ok) << built.error;
  // The package keeps the base executable's permissions, so it stays as runnable as its base.
  EXPECT_EQ(fs::status(dir / "package").permissions(), fs::status(dir / "base").permissions());

  const PackageResources resources = PackageResources::ReadFromFile(dir / "package");
  ASSERT_EQ(resources.status(), ContainerStatus::Valid);
  // baseSize is where the appended container starts, equal to the untouched base's size.
  EXPECT_EQ(resources.baseSize(), fs::file_size(dir / "base"));
  EXPECT_EQ(ReadResourceText(resources, kResBuildTime), "Build time: 2026/12/13 01:05");
  // Data up to address 7: 01 02 03 04 FF FF AA BB (the gap keeps family 9's fill).
  EXPECT_EQ(*resources.Find(kResImage), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xAA, 0xBB}));

  ScratchFolder run;
  PackageTempFolder temp;
  ASSERT_TRUE(temp.Acquire(run / "T"));
  FirmwareImage image;
  const PackageContents read = ReadPackageResources(image, resources, temp);
  ASSERT_TRUE(read.packageMode);
  ASSERT_EQ(read.notices.size(), 1u);
  EXPECT_EQ(read.notices[0].text, "Checksum : " + ReadResourceText(resources, kResChecksum));
  EXPECT_EQ(read.notices[0], UserNotice::Log("Checksum : C1AD"));  // 0201 + 0403 + FFFF + BBAA, 16 bits
  EXPECT_EQ(read.chipName, "KX48P72x");
  EXPECT_EQ(read.password, "12345678");
  EXPECT_EQ(read.pid, "7900");
  EXPECT_EQ(read.codeSecurity, 1);
  ASSERT_TRUE(read.settings);
  EXPECT_EQ(read.settings->title, "Upgrade Package");
  EXPECT_NE(read.settings->skinPicturePaths[kSkinExit], "");
  // The 32-bit image is placed in CodeBuffer32; byte 7 is the last hex data byte.
  EXPECT_EQ(image.code.CodeBuffer32[7], 0xBB);
  RemovePackageFiles(temp);

  // Packing a package again replaces its container instead of stacking one.
  PackageOptions again = FullOptions();
  // The first package serves as the base, so its container must be stripped: baseSize still equals
  // the plain base's size.
  again.baseExecutable = dir / "package";
  again.image = dir / "fw.kx6";
  again.chipName = "KX6P7764";
  again.settings.reset();
  ASSERT_TRUE(BuildPackage(again, dir / "package2").ok);
  const PackageResources second = PackageResources::ReadFromFile(dir / "package2");
  ASSERT_EQ(second.status(), ContainerStatus::Valid);
  EXPECT_EQ(second.baseSize(), fs::file_size(dir / "base"));
  EXPECT_EQ(*second.Find(kResImage), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // For this 8-bit image the checksum sums bytes: 0x61 + 0x62 + 0x63 = 0x126.
  EXPECT_EQ(ReadResourceText(second, kResChecksum), "0126");
  // With settings reset, the package carries no settings zip.
  EXPECT_EQ(second.Find(kResSettingsZip), nullptr);
}

TEST_F(PackTest, ToolBuildsListsAndRefusesWithOneSentence) {
  const std::string base = "--base " + (dir / "base").string();
  const ToolRun built =
      RunTool(base + " -o " + (dir / "pkg").string() + " --image " + (dir / "fw.hex").string() +
              " --chip KX48P72x --password 40917263" + " --vid 0C45 --pid 7900 --security 0 --settings " +
              (dir / "settings").string() + " --binary " + (dir / "fw.kx6").string());
  // Built from the same hex as the library test, so the listed checksum is again C1AD.
  ASSERT_EQ(built.status, 0) << built.output;

  const ToolRun listed = RunTool("--list " + (dir / "pkg").string());
  EXPECT_EQ(listed.status, 0);
  for (const char* expected : {"RCDATA 4000", "checksum C1AD", "password 40917263", "VID 0C45", "PID 7900",
                               "chip KX48P72x", "code security 0", "Build time: ", "checksum text C1AD",
                               "Settings/UISettings.ini", "Settings/Image/exit.bmp", "BINARY  170"})
    EXPECT_NE(listed.output.find(expected), std::string::npos) << expected << "\n" << listed.output;

  // With one invalid option, the tool prints a single sentence prefixed by its name, exits
  // non-zero and writes no file.
  const ToolRun refused = RunTool(base + " -o " + (dir / "bad").string() + " --security 7");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.output, "zantrel-isp-pack: The code-security level must be 0, 1, 2 or 3.\n");
  EXPECT_FALSE(fs::exists(dir / "bad"));

  // A damaged package is listed as damaged, with a failing status, and is
  // not accepted as a base.
  std::string bytes = ReadBytes(dir / "pkg");
  // Flipping one bit 100 bytes before the end changes the appended data; the listing must report
  // the CRC failure.
  bytes[bytes.size() - 100] ^= 0x01;
  WriteBytes(dir / "damaged", bytes);
  const ToolRun damaged = RunTool("--list " + (dir / "damaged").string());
  EXPECT_NE(damaged.status, 0);
  EXPECT_NE(damaged.output.find("package damaged: the package data fails its CRC check"), std::string::npos);
  // A damaged package is refused as a base too, so it cannot be wrapped into a new package.
  const ToolRun onDamaged = RunTool("--base " + (dir / "damaged").string() + " -o " + (dir / "x").string());
  EXPECT_NE(onDamaged.status, 0);
  EXPECT_NE(onDamaged.output.find("carries a damaged package"), std::string::npos);

  // A plain executable lists with status 0 and says it has no package resources.
  const ToolRun plain = RunTool("--list " + (dir / "base").string());
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.output.find("no package resources"), std::string::npos);
}

TEST_F(PackTest, ToolMarkerInPlaceOpensAsTheToolAndGivesWayToAPackage) {
  const std::string base = (dir / "base").string();
  const auto baseSize = fs::file_size(dir / "base");
  // Marking in place twice leaves one marker, never a stack of them.
  for (int round = 0; round < 2; ++round) {
    // Output path equals the base path, so the marker is written into the base file itself.
    const ToolRun marked = RunTool("--tool --base " + base + " -o " + base);
    ASSERT_EQ(marked.status, 0) << marked.output;
  }
  const PackageResources tool = PackageResources::ReadFromFile(dir / "base");
  ASSERT_EQ(tool.status(), ContainerStatus::Valid);
  EXPECT_TRUE(IsToolMarker(tool));
  // The marker sits right after the original bytes, so the second round replaced the first marker.
  EXPECT_EQ(tool.baseSize(), baseSize);
  EXPECT_NE(RunTool("--list " + base).output.find("the tool marker"), std::string::npos);

  // The window's reading of it: tool mode, nothing of a package taken.
  FirmwareImage image;
  PackageTempFolder temp;
  const PackageContents read = ReadPackageResources(image, tool, temp);
  // In tool mode the reader takes no image and gives no notices, not even the checksum log line.
  EXPECT_FALSE(read.packageMode);
  EXPECT_FALSE(image.m_bImagePresent);
  EXPECT_TRUE(read.notices.empty());

  // A package built on the tool replaces the marker.
  ASSERT_EQ(RunTool("--base " + base + " -o " + (dir / "pkg").string() + " --image " +
                    (dir / "fw.hex").string() + " --chip KX48P72x")
                .status,
            0);
  const PackageResources pkg = PackageResources::ReadFromFile(dir / "pkg");
  ASSERT_EQ(pkg.status(), ContainerStatus::Valid);
  EXPECT_FALSE(IsToolMarker(pkg));
  // The package replaces the marker on the same base size, and IsToolMarker no longer holds.
  EXPECT_EQ(pkg.baseSize(), baseSize);
  EXPECT_EQ(ReadResourceText(pkg, kResChipName), "KX48P72x");

  // The marker carries nothing else.
  const ToolRun mixed = RunTool("--tool --base " + base + " -o " + (dir / "mixed").string() + " --vid 0C45");
  // The exit status must be exactly 1, and no output file may be written.
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.output.find("The tool marker takes no package contents"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "mixed"));
}

}  // namespace
}  // namespace zisp
