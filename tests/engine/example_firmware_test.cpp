// The demo firmware of the example package programs and verifies on default
// simulated chips of its own chip, loaded as the package's special entries
// load it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/programming_worker.h"
#include "engine_rig.h"
#include "image/hex_bin_image.h"
#include "image/kx6_file.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

// directory_iterator throws if this folder is absent under the build directory, so a package that
// was not copied there fails the coverage test.
const fs::path kFwFiles = fs::path(ZISP_BINARY_DIR) / "examples/package/settings/Settings/FWFiles";

struct DemoCase {
  const char* file;
  const char* chip;
  int family;
  uint16_t vid;
  uint16_t pid;
};

// Gives gtest the file name to print for a parameter instead of its raw bytes.
void PrintTo(const DemoCase& c, std::ostream* os) { *os << c.file; }

const DemoCase kDemos[] = {
    {"KX6P7764_demo.KX6", "KX6P7764", 0, 0x0C45, 0x7300},
    {"KX48P72x_demo.hex", "KX48P72x", 9, 0x0C45, 0x7900},
    {"KX48P72xB_demo.hex", "KX48P72xB", 14, 0x0C45, 0x7040},
};

// Comparing the two sets catches both cases: a file added without a row, and a row whose file is
// gone.
TEST(DemoFirmwareFiles, EveryFileIsCovered) {
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(kFwFiles)) files.insert(entry.path().filename().string());
  std::set<std::string> covered;
  for (const DemoCase& c : kDemos) covered.insert(c.file);
  EXPECT_EQ(files, covered);
}

class DemoOnSimulatedChip : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoOnSimulatedChip, ProgramsAndVerifies) {
  const DemoCase& c = GetParam();
  // A catalogue change that remaps the chip name fails here, not later as a programming failure.
  ASSERT_EQ(FindFamilyCode(c.chip), c.family);
  test::EngineRig rig;
  sim::BootloaderConfig config;
  config.familyCode = c.family;
  config.vid = c.vid;
  config.pid = c.pid;
  auto chip = rig.addDevice(config);

  const fs::path path = kFwFiles / c.file;
  if (IsFamily32(c.family)) {
    ASSERT_TRUE(LoadHexImage(rig.image, path, c.family).ok) << path;
  } else {
    ASSERT_TRUE(LoadSpecialKx6(rig.image, path).ok) << path;
  }

  rig.open(c.family, c.vid, c.pid);
  // Mask 1 selects device 0, the single device added above.
  const RunOutcome outcome = rig.run(rig.job(c.family, 1, c.vid, c.pid));

  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.failedMask, 0u);
  // The model is expected to have left the bootloader and to be running the user firmware after a
  // good run.
  EXPECT_EQ(chip->mode(), sim::DeviceMode::UserFirmware);
}

INSTANTIATE_TEST_SUITE_P(Demos, DemoOnSimulatedChip, ::testing::ValuesIn(kDemos),
                         [](const ::testing::TestParamInfo<DemoCase>& info) {
                           return std::string(info.param.chip);
                         });

}  // namespace
}  // namespace zisp
