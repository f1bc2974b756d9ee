// zantrel-isp-cli list against a running simulator: what the user reads and
// the exit status a script sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

// Result of one CLI run; status stays -1 when popen fails or the child ends without a normal exit,
// such as by a signal.
struct CliResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Points the CLI at the simulator's socket through the ZISP_VIRTUAL_HID variable for this one
// command and merges standard error into the captured text. The args go in unquoted, so the shell
// splits them into words.
CliResult runCli(const std::string& socketPath, const std::string& args) {
  const std::string command = "ZISP_VIRTUAL_HID='" + socketPath + "' '" ZISP_CLI_EXE "' " + args + " 2>&1";
  CliResult r;
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  // Reads 512 bytes at a time until fread returns 0, which is end of output or a read error.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ListCommandTest, ListsEachMatchingDeviceWithItsSerial) {
  // Two 8-byte devices with no serial and one 64-byte device named big. Filtering by size 8 should
  // list only the first two, as sim-0 and sim-1.
  SimProcess sim({"0c45:7300:0100:8", "0c45:7300:0100:8", "0c45:7300:0100:64,serial=big"});
  ASSERT_TRUE(sim.running());
  CliResult r = runCli(sim.socketPath(), "list --vid 0C45 --pid 7300 --size 8");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("0  serial sim-0  VID 0C45  PID 7300  version 0100  path vhid#VID_0C45&PID_7300#sim-0#hid"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("1  serial sim-1"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("big"), std::string::npos) << r.output;

  // With only the size filter, the 64-byte device is the sole match and is numbered 0, so
  // numbering restarts in each listing.
  r = runCli(sim.socketPath(), "list --size 64");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("0  serial big"), std::string::npos) << r.output;
}

TEST(ListCommandTest, ExplainsAnEmptyResult) {
  // The device matches but cannot be opened. The CLI names its path and exits with a status of its
  // own, distinct from the one for no match at all.
  SimProcess sim({"0c45:7300:0100:8,refuse-open"});
  ASSERT_TRUE(sim.running());
  CliResult r = runCli(sim.socketPath(), "list");
  EXPECT_EQ(r.status, 77);
  EXPECT_NE(r.output.find("device found but access denied: vhid#VID_0C45&PID_7300#sim-0#hid"), std::string::npos)
      << r.output;

  r = runCli(sim.socketPath(), "list --pid 7400");
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(r.output.find("Can't Find USB HID Device!!"), std::string::npos) << r.output;

  // Each of these is a usage error with status 64: a size of 9, a five-digit VID, an option with
  // no value, a stray argument and an unknown command.
  for (const char* bad : {"list --size 9", "list --vid 12345", "list --pid", "list extra", "frobnicate"}) {
    EXPECT_EQ(runCli(sim.socketPath(), bad).status, 64) << bad;
  }
}

}  // namespace
