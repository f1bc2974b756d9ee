// zantrel-isp-cli program and info refuse a device that another program of
// the tool holds, name the holder and exit 75; the lock is free again after a
// run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/device_lock.h"
#include "hid/hid_platform.h"
#include "support/cli_run.h"
#include "support/sim_process.h"

namespace zisp::test {
namespace {

TEST(RunLock, BusyDeviceRefusesTheRunUntilItsHolderLetsGo) {
  FirmwareFolder fw;
  SimProcess sim({"0c45:7900:0100:64,kind=bootloader,family=11"});
  ASSERT_TRUE(sim.running());
  // The CLI keeps its locks below XDG_RUNTIME_DIR; the test holds the lock of
  // the simulated device's location there as another program would.
  const std::string runtime = fw.dir();
  const std::string env = "XDG_RUNTIME_DIR='" + runtime + "'";
  const std::string location =
      hid::makeVirtualBusPlatform(sim.socketPath())->location("vhid#VID_0C45&PID_7900#sim-0#hid");
  auto other = makeDeviceLocksIn(runtime + "/zantrel-isp", "zantrel-isp");
  const std::string program = "program --chip KX48P77x --file '" + fw.bin() + "'";

  LockAttempt held = other->tryLock(location);
  ASSERT_TRUE(held.lock) << held.error;
  CliRun r = RunCliWith(env, sim.socketPath(), program);
  EXPECT_EQ(r.status, 75) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "device busy: sim-0 is held by zantrel-isp (pid " + std::to_string(getpid()) + ")"))
      << r.err;
  EXPECT_FALSE(Has(r.out, "Start program")) << r.out;
  r = RunCliWith(env, sim.socketPath(), program + " --json");
  EXPECT_EQ(r.status, 75);
  EXPECT_TRUE(Has(r.out, "\"exitStatus\":75")) << r.out;
  // The information query sends a report too: not into another run.
  r = RunCliWith(env, sim.socketPath(), "info --chip KX48P77x --vid 0C45 --pid 7900");
  EXPECT_EQ(r.status, 75) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "info: device busy: sim-0 is held by zantrel-isp")) << r.err;
  EXPECT_FALSE(Has(r.out, "REV:")) << r.out;

  held.lock.reset();
  r = RunCliWith(env, sim.socketPath(), program);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (sim-0): programmed and verified")) << r.out;
  r = RunCliWith(env, sim.socketPath(), "info --chip KX48P77x --vid 0C45 --pid 7900");
  EXPECT_EQ(r.status, 0) << r.err;
  // Let go at the end of the run.
  EXPECT_TRUE(other->tryLock(location).lock);
}

}  // namespace
}  // namespace zisp::test
