// zantrel-isp-cli program --all --parallel against zantrel-isp-sim: four
// devices of a family at once, one of them bad. The good ones pass, the bad
// one fails with its reason, the run fails (exit status, no success message),
// the record has a line per device and every device that took data holds a
// rolling value of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/ini_profile.h"
#include "image/chip_catalogue.h"
#include "image/rolling_code.h"
#include "sim/bootloader_model.h"
#include "support/cli_run.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/text.h"

namespace {

using zisp::test::Field;
using zisp::test::Has;

struct GangCase {
  int family;
  const char* badKeys;  // the simulator keys that spoil the bad device
  const char* failsAt;  // its failure step
  int badIndex;
  bool badTakesData;       // it received image data (and with it a rolling value)
  const char* firstCount;  // the settings file's Count before the run
  const char* nextCount;   // and after it
};

void PrintTo(const GangCase& c, std::ostream* os) { *os << "family " << c.family; }

class GangCommand : public ::testing::TestWithParam<GangCase> {};

TEST_P(GangCommand, EveryDeviceAtOnceAndTheBadOneFailsTheRun) {
  const GangCase& c = GetParam();
  zisp::test::TempFolder dir;
  zisp::sim::BootloaderConfig config;
  config.familyCode = c.family;
  const zisp::sim::BootloaderModel model(config);
  const zisp::test::FirmwareFile fw = zisp::test::WriteFirmwareFor(model, dir.str());
  const std::string ini = dir.str() + "/app.INI";
  std::ofstream(ini) << "[Rolling Code]\nAddress=0x100\nWord_Length=1\nCount=" << c.firstCount
                     << "\nStep=1\n";

  const zisp::FamilyProfile& row = zisp::FamilyProfileTable[c.family];
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04x:%04x:0100:%d", row.bootVid, row.bootPid, model.payloadLength());
  std::vector<std::string> devices;
  for (int i = 0; i < 4; ++i) {
    devices.push_back(std::string(ids) + ",kind=bootloader,family=" + std::to_string(c.family) +
                      ",serial=port-" + std::to_string(i) +
                      (i == c.badIndex ? std::string(",") + c.badKeys : ""));
  }
  SimProcess sim(devices);
  ASSERT_TRUE(sim.running());
  const std::string record = dir.str() + "/units.jsonl";
  const zisp::test::CliRun r = zisp::test::RunCli(
      sim.socketPath(), std::string("program --chip ") + zisp::test::ChipNameForFamily(c.family) +
                            " --file '" + fw.path + "' --all --parallel --rolling-code on --json --record '" +
                            record + "'");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "Program successfully")) << r.out;

  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  // All four start before the first good one ends: they run side by side. (The
  // bad one may end within milliseconds, a wrong password fails at the first
  // command, so its end says nothing about the others' start.)
  std::set<std::string> started, passed, failed;
  bool onePassed = false;
  for (const std::string& line : lines) {
    if (Has(line, "\"event\":\"deviceStarted\"")) {
      EXPECT_FALSE(onePassed) << "device " << Field(line, "lane")
                              << " started after another had been programmed";
      started.insert(Field(line, "lane"));
    }
    if (Has(line, "\"event\":\"deviceFinished\"")) {
      onePassed = onePassed || Field(line, "result") == "passed";
      (Field(line, "result") == "passed" ? passed : failed).insert(Field(line, "lane"));
      if (Field(line, "result") == "failed") {
        EXPECT_TRUE(Has(line, std::string("\"step\":\"") + c.failsAt)) << line;
      }
    }
  }
  const std::string bad = "port-" + std::to_string(c.badIndex);
  EXPECT_EQ(started, (std::set<std::string>{"port-0", "port-1", "port-2", "port-3"})) << r.out;
  EXPECT_EQ(failed, std::set<std::string>{bad}) << r.out;
  EXPECT_EQ(passed.size(), 3u) << r.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Has(lines.back(), "\"succeeded\":false")) << lines.back();
  EXPECT_TRUE(Has(lines.back(), "\"log\":[\"Start program\",\"Program fail\"]")) << lines.back();

  // One record line per device; the devices that took data hold distinct
  // values, the next value stands in the file.
  const std::vector<std::string> units = zisp::test::TempFolder::lines(record);
  ASSERT_EQ(units.size(), 4u) << r.err;
  std::set<std::string> values;
  for (const std::string& unit : units) {
    const std::string value = Field(unit, "rollingValue");
    if (Field(unit, "lane") == bad && !c.badTakesData) {
      EXPECT_EQ(value, "null") << unit;
    } else {
      EXPECT_TRUE(values.insert(value).second) << "a value given twice: " << unit;
    }
  }
  EXPECT_EQ(values.size(), c.badTakesData ? 4u : 3u);
  // The file goes on after the highest value used. A value that the bad
  // device gave back is either the last one (the file takes it back) or a gap
  // that the run names.
  ASSERT_FALSE(values.empty());
  const std::string highest = *values.rbegin();
  const std::string next = zisp::GetProfileString(ini, zisp::kRollingSection, "Count");
  EXPECT_EQ(std::stoul(next, nullptr, 16), std::stoul(highest, nullptr, 16) + 1) << next;
  EXPECT_EQ(Has(r.err, "was given out to a device that took no data"), next != c.nextCount) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Families, GangCommand,
    ::testing::Values(GangCase{0, "password=12345678", "Password", 2, false, "0100", "0103"},
                      GangCase{9, "bad-verify", "Verify", 1, true, "00000100", "00000104"}),
    [](const ::testing::TestParamInfo<GangCase>& info) {
      return "Family" + std::to_string(info.param.family);
    });

}  // namespace
