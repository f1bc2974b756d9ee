// zantrel-isp-cli station against zantrel-isp-sim with units plugged in and
// out while it runs: every unit ends in the record with its result, a unit
// that stays plugged in is programmed once, rolling values go once to each
// unit that received data, and Ctrl-C lets the running units finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_profile.h"
#include "image/chip_catalogue.h"
#include "image/firmware_image.h"
#include "image/rolling_code.h"
#include "sim/bootloader_model.h"
#include "support/child_process.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;
using zisp::sim::BootloaderConfig;
using zisp::sim::BootloaderModel;
using zisp::test::Field;
using zisp::test::Has;

constexpr int kFamily = 8;  // KX6P7713D: 8-bit, checks its password, 830 data reports
constexpr const char* kChip = "KX6P7713D";

// The simulator's --device text of a unit on a port, in its user firmware
// with the family's boot-loader ids.
std::string Unit(const std::string& port, const std::string& extra = "") {
  const zisp::FamilyProfile& row = zisp::FamilyProfileTable[kFamily];
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", row.bootVid, row.bootPid);
  return std::string(ids) + ":0100:8,kind=bootloader,family=" + std::to_string(kFamily) + ",serial=" + port +
         extra;
}

// A KX6 file that the simulated chip verifies, and its rolling-code settings
// beside it: one word at word 0x100, from 0100 up by 1.
class StationFirmware {
 public:
  StationFirmware() {
    BootloaderConfig config;
    config.familyCode = kFamily;
    kx6_ = zisp::test::WriteFirmwareFor(BootloaderModel(config), dir_.str()).path;
    std::ofstream(ini()) << "[Rolling Code]\nAddress=0x100\nWord_Length=1\nCount=0100\nStep=1\n";
  }
  const std::string& kx6() const { return kx6_; }
  std::string ini() const { return fs::path(kx6_).replace_extension(".INI").string(); }
  std::string record() const { return dir_.str() + "/units.jsonl"; }

 private:
  zisp::test::TempFolder dir_;
  std::string kx6_;
};

// The station as a child process whose output the test reads line by line
// while it runs.
class StationProcess : public zisp::test::LiveChild {
 public:
  StationProcess(const std::string& socketPath, const std::vector<std::string>& args)
      : LiveChild(ZISP_CLI_EXE, WithCommand(args), OnBus(socketPath)) {}

  void interrupt() const { signal(SIGINT); }

 private:
  static std::vector<std::string> WithCommand(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"station"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  static zisp::test::LiveChildOptions OnBus(const std::string& socketPath) {
    zisp::test::LiveChildOptions options;
    options.env = {"ZISP_VIRTUAL_HID=" + socketPath,
                   // Run locks of its own: every simulator shows the same lane names.
                   "XDG_RUNTIME_DIR=" + fs::path(socketPath).parent_path().string()};
    return options;
  }
};

// One request on the simulator's control socket; its answer line.
std::string Control(const std::string& path, const std::string& request) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = request + "\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
    }
  }
  close(fd);
  return answer;
}

TEST(Station, EveryUnitPluggedInEndsInTheRecordWithItsResult) {
  StationFirmware fw;
  // Four ports filled at random (seeded) moments in the first 1.5 s: a good
  // unit, one that fails verify, one whose password differs from the tool's,
  // one pulled out in the middle of its data.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> at(0, 1500);
  const std::vector<std::string> units = {Unit("port-1"), Unit("port-2", ",bad-verify"),
                                          Unit("port-3", ",password=12345678"),
                                          Unit("port-4", ",disappear-after=300")};
  std::string script;
  for (const std::string& unit : units) script += "at " + std::to_string(at(random)) + " add " + unit + "\n";
  SimProcess sim({}, {"--control", "@DIR/control"}, script);
  ASSERT_TRUE(sim.running());
  const std::string control = sim.dir() + "/control";

  StationProcess station(sim.socketPath(), {"--chip", kChip, "--file", fw.kx6(), "--lanes", "4", "--count",
                                            "6", "--rolling-code", "on", "--record", fw.record(), "--json"});
  ASSERT_TRUE(station.started());
  // The operator: takes the first units of ports 1 and 3 away once they are
  // done and plugs new ones in; port 2's failed unit stays where it is.
  std::set<std::string> replugged;
  // Lanes run side by side: units on two ports are in the middle of their
  // runs at the same time.
  std::set<std::string> running;
  size_t mostAtOnce = 0;
  while (const auto line = station.nextLine()) {
    if (Has(*line, "\"event\":\"progress\"")) running.insert(Field(*line, "lane"));
    mostAtOnce = std::max(mostAtOnce, running.size());
    if (!Has(*line, "\"event\":\"deviceFinished\"")) continue;
    const std::string lane = Field(*line, "lane");
    running.erase(lane);
    if ((lane == "port-1" || lane == "port-3") && replugged.insert(lane).second) {
      EXPECT_EQ(Control(control, "REMOVE " + lane), "OK");
      std::this_thread::sleep_for(std::chrono::milliseconds(1800));
      EXPECT_EQ(Control(control, "ADD " + Unit(lane)).rfind("OK", 0), 0u);
    }
  }
  EXPECT_EQ(station.wait(), 1);
  EXPECT_GE(mostAtOnce, 2u) << "no two units were programmed at the same time";
  ASSERT_FALSE(station.lines.empty());
  EXPECT_EQ(station.lines.back(),
            "{\"event\":\"stationFinished\",\"units\":6,\"passed\":3,\"failed\":3,\"exitStatus\":1}");

  // Every unit once in the record, in the order they ended, with its result.
  const std::vector<std::string> record = zisp::test::TempFolder::lines(fw.record());
  ASSERT_EQ(record.size(), 6u) << fw.record();
  std::multiset<std::string> outcomes;
  std::vector<uint32_t> values;
  for (const std::string& line : record) {
    outcomes.insert(Field(line, "lane") + " " + Field(line, "result") + " " + Field(line, "failureStep"));
    EXPECT_EQ(Field(line, "chip"), kChip);
    const std::string value = Field(line, "rollingValue");
    if (Field(line, "failureStep") == "Password") {
      EXPECT_EQ(value, "null") << "no data, no value: " << line;
    } else {
      ASSERT_EQ(value.size(), 4u) << line;
      values.push_back(static_cast<uint32_t>(std::stoul(value, nullptr, 16)));
    }
  }
  const std::multiset<std::string> expected = {"port-1 passed null",   "port-1 passed null",
                                               "port-2 failed Verify", "port-3 failed Password",
                                               "port-3 passed null",   "port-4 failed Program"};
  EXPECT_EQ(outcomes, expected);
  // The five units that received data hold 0100 to 0104, each once; the file
  // goes on at 0105.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104}));
  EXPECT_EQ(zisp::GetProfileString(fw.ini(), zisp::kRollingSection, "Count"), "0105");
}

TEST(Station, CtrlCFinishesTheRunningUnitsThenStops) {
  StationFirmware fw;
  SimProcess sim({Unit("port-1"), Unit("port-2")});
  ASSERT_TRUE(sim.running());
  StationProcess station(sim.socketPath(), {"--chip", kChip, "--file", fw.kx6(), "--json"});
  ASSERT_TRUE(station.started());
  bool interrupted = false;
  while (const auto line = station.nextLine()) {
    if (!interrupted && Has(*line, "\"event\":\"progress\"")) {
      station.interrupt();
      interrupted = true;
    }
  }
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(station.wait(), 0);
  int started = 0, passed = 0;
  for (const std::string& line : station.lines) {
    started += Has(line, "\"event\":\"deviceStarted\"");
    passed += Has(line, "\"event\":\"deviceFinished\"") && Has(line, "\"result\":\"passed\"");
  }
  EXPECT_GE(started, 1);
  EXPECT_EQ(passed, started) << "a unit that had started was left unfinished";
  ASSERT_FALSE(station.lines.empty());
  EXPECT_TRUE(
      Has(station.lines.back(), "{\"event\":\"stationFinished\",\"units\":" + std::to_string(started)))
      << station.lines.back();
}

}  // namespace
