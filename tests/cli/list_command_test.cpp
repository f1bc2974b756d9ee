// zantrel-isp-cli list against a running simulator: what the user reads and
// the exit status a script sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/sim_process.h"

namespace {

using zisp::test::CliRun;
using zisp::test::RunCli;

// Standard output and standard error together, as the user reads them.
std::string Output(const CliRun& r) { return r.out + r.err; }

// Two 8-byte devices without a serial, so the simulator names them sim-0 and sim-1, and one
// 64-byte device named big. A size filter of 8 must keep the first two and leave big out.
TEST(ListCommandTest, ListsEachMatchingDeviceWithItsSerial) {
  SimProcess sim({"0c45:7300:0100:8", "0c45:7300:0100:8", "0c45:7300:0100:64,serial=big"});
  ASSERT_TRUE(sim.running());
  // The filter takes the ids in upper case, while the simulator was given them in lower case; the
  // match must not depend on case.
  CliRun r = RunCli(sim.socketPath(), "list --vid 0C45 --pid 7300 --size 8");
  EXPECT_EQ(r.status, 0);
  // Only device 0's line is pinned in full. The path is built from VID, PID and serial, so a
  // change to any of them shows up here.
  EXPECT_NE(Output(r).find(
                "0  serial sim-0  VID 0C45  PID 7300  version 0100  path vhid#VID_0C45&PID_7300#sim-0#hid"),
            std::string::npos)
      << Output(r);
  EXPECT_NE(Output(r).find("1  serial sim-1"), std::string::npos) << Output(r);
  // Its absence is the proof that --size dropped the 64-byte device, not just that it sorted
  // later.
  EXPECT_EQ(Output(r).find("big"), std::string::npos) << Output(r);

  r = RunCli(sim.socketPath(), "list --size 64");
  EXPECT_EQ(r.status, 0);
  // Indices count within the filtered result, so big, the simulator's third device, is listed as
  // 0.
  EXPECT_NE(Output(r).find("0  serial big"), std::string::npos) << Output(r);
}

TEST(ListCommandTest, ExplainsAnEmptyResult) {
  // With refuse-open the only device cannot be opened, so list exits 77 and names its path instead
  // of reporting that nothing was found.
  SimProcess sim({"0c45:7300:0100:8,refuse-open"});
  ASSERT_TRUE(sim.running());
  CliRun r = RunCli(sim.socketPath(), "list");
  EXPECT_EQ(r.status, 77);
  EXPECT_NE(Output(r).find("device found but access denied: vhid#VID_0C45&PID_7300#sim-0#hid"),
            std::string::npos)
      << Output(r);

  r = RunCli(sim.socketPath(), "list --pid 7400");
  // A filter that matches nothing gives 69, the status this file pairs with nothing found, as
  // distinct from 77 for a refused open.
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(Output(r).find("Can't Find USB HID Device!!"), std::string::npos) << Output(r);

  // A size not among those used here, a five-digit VID, an option without its value, a stray
  // argument and an unknown command each exit 64.
  for (const char* bad : {"list --size 9", "list --vid 12345", "list --pid", "list extra", "frobnicate"}) {
    EXPECT_EQ(RunCli(sim.socketPath(), bad).status, 64) << bad;
  }
}

TEST(ListCommandTest, WithoutOptionsShowsEveryDeviceOfTheToolWithItsLane) {
  // The serials become the lanes. The mouse has a foreign VID and other has report-id=1, so both
  // must be left out. The locked device is reported as refused while the run still exits 0,
  // because other devices were found.
  SimProcess sim({"0c45:7300:0100:8,serial=port-1",             // family 0's boot loader
                  "0c45:7903:0215:8,serial=port-2",             // a unit in its user firmware
                  "0c45:7900:0100:64,serial=port-3",            // the 32-bit families' boot loader
                  "046d:c077:0100:8,serial=mouse",              // not the tool's
                  "0c45:7300:0100:8,serial=other,report-id=1",  // not an ISP interface
                  "0c45:7500:0100:8,serial=locked,refuse-open"});
  ASSERT_TRUE(sim.running());
  CliRun r = RunCli(sim.socketPath(), "list");
  EXPECT_EQ(r.status, 0) << Output(r);
  // The 64-byte line is pinned only up to the comma, so its path is left free.
  for (const char* line :
       {"port-1  0C45:7300  version 0100  boot loader (family 0)  (8-byte reports, "
        "vhid#VID_0C45&PID_7300#port-1#hid)",
        "port-2  0C45:7903  version 0215  user firmware  (8-byte reports, vhid#VID_0C45&PID_7903#port-2#hid)",
        "port-3  0C45:7900  version 0100  boot loader (family 9/10/11)  (64-byte reports,",
        "device found but access denied: vhid#VID_0C45&PID_7500#locked#hid"}) {
    EXPECT_NE(Output(r).find(line), std::string::npos) << line << "\n" << Output(r);
  }
  for (const char* absent : {"mouse", "other"})
    EXPECT_EQ(Output(r).find(absent), std::string::npos) << Output(r);

  // In the JSON view the lane carries the simulator serial while usbSerial stays null.
  r = RunCli(sim.socketPath(), "list --json");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Output(r).find("{\"devices\":[{\"lane\":\"port-1\",\"usbSerial\":null,\"vid\":\"0C45\",\"pid\":"
                           "\"7300\",\"version\":\"0100\","
                           "\"mode\":\"boot loader\",\"families\":[0],\"reportBytes\":8,"),
            std::string::npos)
      << Output(r);
  // A unit in its user firmware has an empty families list, while a boot loader lists the families
  // it serves.
  EXPECT_NE(
      Output(r).find(
          "{\"lane\":\"port-2\",\"usbSerial\":null,\"vid\":\"0C45\",\"pid\":\"7903\",\"version\":\"0215\","
          "\"mode\":\"user firmware\",\"families\":[],"),
      std::string::npos)
      << Output(r);
  // The accessDenied array closes the object and the line ends right after it.
  EXPECT_NE(Output(r).find("\"accessDenied\":[\"vhid#VID_0C45&PID_7500#locked#hid\"]}\n"), std::string::npos)
      << Output(r);
  EXPECT_EQ(Output(r).find("mouse"), std::string::npos) << Output(r);
}

TEST(ListCommandTest, AnEmptyBenchSaysSo) {
  // Only a foreign device: both views exit 69, and the JSON one still prints two empty arrays.
  SimProcess sim({"046d:c077:0100:8"});
  ASSERT_TRUE(sim.running());
  CliRun r = RunCli(sim.socketPath(), "list");
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(Output(r).find("Can't Find USB HID Device!!"), std::string::npos) << Output(r);
  r = RunCli(sim.socketPath(), "list --json");
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(Output(r).find("{\"devices\":[],\"accessDenied\":[]}"), std::string::npos) << Output(r);

  SimProcess denied({"0c45:7300:0100:8,refuse-open"});
  ASSERT_TRUE(denied.running());
  // A bench whose only tool device refuses the open gives 77, not 69.
  EXPECT_EQ(RunCli(denied.socketPath(), "list").status, 77);
  // Combining --json with a filter is a usage error, because this test pairs --json with the bench
  // view only.
  EXPECT_EQ(RunCli(sim.socketPath(), "list --json --vid 0C45").status, 64)
      << "--json belongs to the bench view";
}

}  // namespace
