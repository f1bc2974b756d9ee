// A run recorded at the device link (--record-link, ZISP_RECORD) and served
// back by zantrel-isp-sim --replay: the same run meets the recorded device
// again and ends the same way; a run that sends something else is stopped at
// the first request that differs, and the simulator names it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hid/link_recording.h"
#include "support/cli_run.h"
#include "support/sim_process.h"

namespace zisp::test {
namespace {

const char* const kChip11 = "0c45:7900:0100:64,kind=bootloader,family=11";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The requests of a recording that travel over the bus, as the replay
// compares them.
std::vector<hid::LinkEvent> BusRequests(const std::string& file) {
  std::vector<hid::LinkEvent> out;
  std::istringstream lines(ReadAll(file));
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    auto e = hid::parseLinkEvent(line, nullptr);
    if (!e) {
      ADD_FAILURE() << "unreadable line in " << file << ": " << line;
      break;
    }
    if (e->request != hid::LinkRequest::Attributes && e->request != hid::LinkRequest::Descriptor) {
      out.push_back(*e);
    }
  }
  return out;
}

bool SameRequest(const hid::LinkEvent& a, const hid::LinkEvent& b) {
  return a.request == b.request && a.path == b.path && a.mode == b.mode && a.bytes == b.bytes &&
         a.length == b.length && a.reportId == b.reportId;
}

TEST(RecordReplay, RecordedRunReplaysIdenticallyAndAChangedRequestIsNamed) {
  FirmwareFolder fw;
  // The same image with one byte changed in the middle.
  std::string changed = ReadAll(fw.bin());
  changed[0x1234] = static_cast<char>(changed[0x1234] ^ 1);
  const std::string changedBin = fw.dir() + "/changed.bin";
  std::ofstream(changedBin, std::ios::binary) << changed;
  const std::string env = "XDG_RUNTIME_DIR='" + fw.dir() + "'";
  const std::string runA = "program --chip KX48P77x --file '" + fw.bin() + "'";
  const std::string runB = "program --chip KX48P77x --file '" + changedBin + "'";
  const std::string recA = fw.dir() + "/a.jsonl", recB = fw.dir() + "/b.jsonl";

  CliRun recorded;
  {
    SimProcess sim({kChip11});
    ASSERT_TRUE(sim.running());
    recorded = RunCliWith(env, sim.socketPath(), "--record-link '" + recA + "' " + runA);
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  }
  {
    SimProcess sim({kChip11});
    ASSERT_TRUE(sim.running());
    const CliRun r = RunCliWith(env + " ZISP_RECORD='" + recB + "'", sim.socketPath(), runB);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  struct stat st {};
  ASSERT_EQ(stat(recA.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the recording holds the password command";

  // The same run against the recording: same output, every request used.
  {
    const std::string errFile = fw.dir() + "/replay-same.err";
    SimProcess replay({}, {"--replay", recA}, "", errFile);
    ASSERT_TRUE(replay.running());
    const CliRun again = RunCliWith(env, replay.socketPath(), runA);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, recorded.out);
    replay.stop();
    const std::string said = ReadAll(errFile);
    EXPECT_TRUE(Has(said, "recorded requests of " + recA + " answered")) << said;
    EXPECT_FALSE(Has(said, "differs")) << said;
  }

  // The changed image against the recording of the first: stopped where the
  // two recorded runs part.
  const auto a = BusRequests(recA), b = BusRequests(recB);
  size_t firstDifference = 0;
  while (firstDifference < a.size() && firstDifference < b.size() &&
         SameRequest(a[firstDifference], b[firstDifference]))
    ++firstDifference;
  ASSERT_LT(firstDifference, a.size());
  ASSERT_EQ(a[firstDifference].request, hid::LinkRequest::Set) << "a data report";
  {
    const std::string errFile = fw.dir() + "/replay-changed.err";
    SimProcess replay({}, {"--replay", recA}, "", errFile);
    ASSERT_TRUE(replay.running());
    const CliRun other = RunCliWith(env, replay.socketPath(), runB);
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_TRUE(Has(other.out, "device 0 (sim-0): FAILED")) << other.out;
    replay.stop();
    const std::string said = ReadAll(errFile);
    EXPECT_TRUE(Has(said, "replay: request " + std::to_string(firstDifference + 1) + " differs")) << said;
    EXPECT_FALSE(Has(said, "answered")) << said;
  }
}

// A recording that cannot be made stops the command before it does anything,
// rather than leaving the user without the recording they asked for.
TEST(RecordReplay, RecordingFileThatCannotBeMadeStopsTheCommand) {
  struct Case {
    std::string env, args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"", "--record-link /nonexistent/dir/link.jsonl chips", 73,
       "cannot record the device link to /nonexistent/dir/link.jsonl"},
      {"ZISP_RECORD=/nonexistent/dir/link.jsonl", "chips", 73, "cannot record the device link"},
      {"", "--record-link", 64, "Usage:"},
  };
  for (const Case& c : cases) {
    const CliRun r = RunCliWith(c.env, "/nonexistent/bus", c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << c.args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args << "\n" << r.out;
  }
}

}  // namespace
}  // namespace zisp::test
