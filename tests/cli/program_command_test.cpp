// zantrel-isp-cli program, chips and info against simulated chips served by
// zantrel-isp-sim: what a production line script sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/unit_record.h"
#include "sim/bootloader_model.h"
#include "support/cli_run.h"
#include "support/firmware_files.h"
#include "support/sim_process.h"

namespace {

using zisp::test::CliRun;
using zisp::test::FirmwareFolder;
using zisp::test::Has;
using zisp::test::RunCli;

// A 64-byte boot-loader device of family 11 at 0C45:7900. The tests append further comma-separated
// simulator keys such as bad-verify or locked to it.
const char* const kChip11 = "0c45:7900:0100:64,kind=bootloader,family=11";

TEST(ProgramCommand, ProgramsTwoSimulatedDevices) {
  FirmwareFolder fw;
  SimProcess sim({kChip11, kChip11});
  ASSERT_TRUE(sim.running());

  // --all selects every attached device. Each gets its own line, followed by one closing success
  // line.
  CliRun r = RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --all");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (sim-0): programmed and verified")) << r.out;
  EXPECT_TRUE(Has(r.out, "device 1 (sim-1): programmed and verified")) << r.out;
  EXPECT_TRUE(Has(r.out, "Program successfully")) << r.out;

  // The same devices once more, only the second, for a machine.
  r = RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --device 1 --json");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "\"devices\":[{\"index\":1,\"serial\":\"sim-1\",\"programmed\":true}]")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"succeeded\":true")) << r.out;
}

// --json streams one object per line as the run goes: each device's start,
// its progress (a step per stage and tens digit, not one per report), its
// end with the reason, and the run's end last.
TEST(ProgramCommand, JsonStreamsOneEventPerLine) {
  FirmwareFolder fw;
  // The second device fails its verify step, so the whole run exits 1 even though device 0 passes.
  SimProcess sim({kChip11, std::string(kChip11) + ",bad-verify"});
  ASSERT_TRUE(sim.running());
  const CliRun r = RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --all --json");
  EXPECT_EQ(r.status, 1) << r.out << r.err;

  std::vector<std::string> lines;
  // Splits the standard output at each newline. Text after the last newline is not kept, so every
  // event counted must end in one.
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 5u) << r.out;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.front() == '{' && line.back() == '}' && Has(line, "{\"event\":\"")) << line;
  }
  // Returns lines.size() when no line holds the text. A missing event then fails the ordering
  // checks below instead of matching an early line.
  const auto firstIndexOf = [&](const std::string& part) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return Has(l, part); }) -
           lines.begin();
  };
  const auto started0 =
      firstIndexOf("{\"event\":\"deviceStarted\",\"index\":0,\"lane\":\"sim-0\",\"serial\":\"sim-0\"}");
  const auto finished0 = firstIndexOf(
      "{\"event\":\"deviceFinished\",\"index\":0,\"lane\":\"sim-0\",\"serial\":\"sim-0\",\"result\":"
      "\"passed\"");
  const auto started1 = firstIndexOf("\"deviceStarted\",\"index\":1");
  const auto finished1 = firstIndexOf("\"deviceFinished\",\"index\":1");
  EXPECT_LT(started0, finished0);
  // Without --parallel, device 0 must finish before device 1 starts: the devices run one after
  // another.
  EXPECT_LT(finished0, started1);
  EXPECT_LT(started1, finished1);
  // At least one line must follow device 1's end, and that is the runFinished event checked below.
  EXPECT_LT(finished1, static_cast<long>(lines.size()) - 1);
  EXPECT_TRUE(Has(lines[finished1], "\"result\":\"failed\"")) << lines[finished1];
  EXPECT_TRUE(Has(lines[finished1], "\"failure\":{\"step\":\"Verify\"")) << lines[finished1];
  EXPECT_TRUE(Has(lines.back(), "{\"event\":\"runFinished\",\"chip\":\"KX48P77x\"")) << lines.back();
  EXPECT_TRUE(Has(lines.back(), "\"succeeded\":false")) << lines.back();

  // Device 0's progress: both stages, each from its first step to 100, each
  // step once.
  std::vector<std::string> progress;
  // Only the progress lines between device 0's start and end are counted, so device 1's progress
  // cannot make up for missing steps.
  for (auto i = started0; i < finished0; ++i) {
    if (Has(lines[i], "\"event\":\"progress\"")) progress.push_back(lines[i]);
  }
  const std::string erase = "\"stage\":\"Chip Erasing\",\"percent\":";
  const std::string write = "\"stage\":\"Programming\",\"percent\":";
  for (const std::string& expected :
       {erase + "0}", erase + "100}", write + "0}", write + "100}", write + "50}"}) {
    // Each of these steps must appear exactly once, so a repeated percent fails as surely as a
    // missing one.
    EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                            [&](const std::string& l) { return Has(l, expected); }),
              1)
        << expected << "\n"
        << r.out;
  }
  // One step per tens digit gives at most 11 lines per stage (0, 10, …, 100), 22 for both stages.
  // A line sent per report would exceed this bound.
  EXPECT_LE(progress.size(), 24u) << r.out;
}

// Two programs on one bus at the same time, each programming its own device
// over its own connection, as two lanes of a bench would.
TEST(ProgramCommand, TwoProgramsAtOnceOnOneBus) {
  FirmwareFolder fw;
  SimProcess sim({kChip11, kChip11});
  ASSERT_TRUE(sim.running());
  CliRun first, second;
  // The second run writes into second from another thread. The value is read only after join, so
  // the two runs overlap on the same socket without sharing data.
  std::thread other([&] {
    second = RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --device 1");
  });
  first = RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --device 0");
  other.join();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(Has(first.out, "device 0 (sim-0): programmed and verified")) << first.out;
  EXPECT_TRUE(Has(second.out, "device 1 (sim-1): programmed and verified")) << second.out;
}

TEST(ProgramCommand, DistinctStatusesForEachKindOfFailure) {
  FirmwareFolder fw;
  SimProcess sim({kChip11, std::string(kChip11) + ",locked"});
  ASSERT_TRUE(sim.running());
  const std::string file = " --file '" + fw.bin() + "'";

  struct Case {
    std::string args;
    int status;
    const char* says;
  };
  // The statuses are grouped: 64 for arguments that cannot be used, 65 for a firmware file that is
  // missing or unusable, 69 when no device matches, and 1 when the locked device 1 fails. The KX6
  // chip given a .bin file is refused as an invalid KX6 file.
  const std::vector<Case> cases = {
      {"program --chip KX48P77x" + file, 64, "--device INDEX"},
      {"program --chip KX48P99x" + file, 64, "zantrel-isp-cli chips"},
      {"program --chip KX48P77x", 64, "--file PATH"},
      {"program --chip KX48P77x --file '" + fw.dir() + "/missing.bin' --all", 65, "--file"},
      {"program --chip KX48P77x --all --password 1234" + file, 64, "--password"},
      {"program --chip KX48P77x --device 5" + file, 64, "no device 5"},
      {"program --chip KX48P77x --all --bogus 1" + file, 64, "--bogus"},
      {"program --chip KX6P7764 --all --file '" + fw.bin() + "'", 65, "valid KX6 file"},
      {"program --chip KX48P71x --vid 0C45 --pid 7A00" + file, 69, "Can't Find USB HID Device!!"},
      {"program --chip KX48P77x --device 1" + file, 1, "not every selected device"},
  };
  for (const Case& c : cases) {
    const CliRun r = RunCli(sim.socketPath(), c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
    // Every case reports its reason on standard error, never on standard output.
    EXPECT_TRUE(Has(r.err, c.says)) << c.args << "\n" << r.err;
  }
}

TEST(ProgramCommand, ANamedDeviceThatIsNotThereIsRefused) {
  FirmwareFolder fw;
  SimProcess sim({kChip11});
  ASSERT_TRUE(sim.running());
  const CliRun r = RunCli(sim.socketPath(), "program --chip KX48P77x --device 1 --file '" + fw.bin() + "'");
  EXPECT_EQ(r.status, 64);
  // With one device attached, index 1 is refused with 64. The message gives the count, and nothing
  // is programmed.
  EXPECT_TRUE(Has(r.err, "there is no device 1 (1 attached)")) << r.err;
  EXPECT_FALSE(Has(r.out, "programmed")) << r.out;
}

// A device that refuses every open: each command says so in one sentence and
// exits 77, also when the look-up went on to the boot-loader ids (where
// nothing is attached) after the refused ids.
TEST(ProgramCommand, AccessDeniedHasItsOwnStatus) {
  FirmwareFolder fw;
  // The refused device sits at 7A00, a different PID from kChip11's 7900.
  SimProcess sim({"0c45:7a00:0100:64,kind=bootloader,family=11,refuse-open"});
  ASSERT_TRUE(sim.running());
  const std::vector<std::string> commands = {
      "program --chip KX48P77x --vid 0C45 --pid 7A00 --file '" + fw.bin() + "'",
      "program --chip KX48P77x --vid 0C45 --pid 7A00 --all --file '" + fw.bin() + "' --json",
      "info --chip KX48P77x --vid 0C45 --pid 7A00",
      "list --vid 0C45 --pid 7A00 --size 64",
  };
  for (const std::string& args : commands) {
    const CliRun r = RunCli(sim.socketPath(), args);
    EXPECT_EQ(r.status, 77) << args << "\n" << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "device found but access denied")) << args << "\n" << r.err;
    // No "Start program" line: the refusal comes before any device is programmed.
    EXPECT_FALSE(Has(r.out, "Start program")) << args << "\n" << r.out;
  }
  const CliRun list = RunCli(sim.socketPath(), "list --vid 0C45 --pid 7A00");
  // The list command without --size names the refusal in this wording as well.
  EXPECT_TRUE(Has(list.err, "refused to open the device")) << list.err;
}

// A KX6 file for a family 0 chip whose X'tal bits differ from the device's.
std::string WriteMismatchedKx6(const std::string& dir) {
  zisp::sim::BootloaderConfig config;
  config.familyCode = 0;
  const zisp::sim::BootloaderModel model(config);
  std::vector<uint8_t> code = zisp::test::PatternImage8(model);
  // XOR with 0x30 flips two bits of the byte at twice the code option address plus 6. That byte
  // then always differs from the pattern image, whatever it held.
  code[2 * size_t{model.parameters().codeOptionAddr} + 6] ^= 0x30;
  const std::string path = dir + "/xtal.kx6";
  // The header name is written with its padding exactly as shown; the test passes it through
  // unchanged.
  zisp::test::WriteKx6(path, "       KX6P7764 ", code);
  return path;
}

TEST(ProgramCommand, XtalQuestionAnsweredFromTheCommandLine) {
  FirmwareFolder fw;
  const std::string kx6 = WriteMismatchedKx6(fw.dir());
  SimProcess sim({"0c45:7300:0100:8,kind=bootloader,family=0"});
  ASSERT_TRUE(sim.running());

  // Standard input is /dev/null, so only --no can answer the X'tal question. The device is then
  // reported FAILED and the run exits 1.
  CliRun r = RunCli(sim.socketPath(), "program --chip KX6P7764 --file '" + kx6 + "' --no </dev/null");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "X'tal setting in code option does not match!! Do you want to continue? no (--no)"))
      << r.err;
  EXPECT_TRUE(Has(r.out, "device 0 (sim-0): FAILED")) << r.out;

  // Unattended without an answer: the device is skipped, and the way out named.
  r = RunCli(sim.socketPath(), "program --chip KX6P7764 --file '" + kx6 + "' </dev/null");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "answer with --yes or --no")) << r.err;
}

// Two units, one locked so that it fails before it takes image data: one
// record line each, appended to what the file held, and the report's sums.
TEST(ProgramCommand, RecordsEveryUnitOfTheRun) {
  FirmwareFolder fw;
  // Count gives the first rolling value, 0000ABCD, handed to the first unit that takes image data.
  std::ofstream(fw.dir() + "/app.ini")
      << "[Rolling Code]\nAddress=0x100\nWord_Length=1\nCount=0000ABCD\nStep=00000001\n";
  SimProcess sim({std::string(kChip11) + ",serial=port-1", std::string(kChip11) + ",serial=port-2,locked"});
  ASSERT_TRUE(sim.running());
  const std::string record = fw.dir() + "/units.jsonl";
  // A line already in the file must survive: the run appends to the record rather than rewriting
  // it.
  std::ofstream(record)
      << "{\"time\":\"2026-12-13T05:00:00.000Z\",\"result\":\"passed\",\"durationMs\":1000}\n";

  const CliRun r =
      RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() +
                                   "' --all --security 1 --rolling-code on --record '" + record + "'");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<std::string> lines = zisp::test::TempFolder::lines(record);
  // Three lines: the seeded one plus one for each of the two units.
  ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
  const std::string common =
      "\"vid\":\"0C45\",\"pid\":\"7900\",\"chip\":\"KX48P77x\",\"imageFile\":\"app.bin\","
      "\"imageChecksum\":\"" +
      zisp::FileChecksum(fw.bin()) + "\",";
  EXPECT_TRUE(Has(lines[1], "\"lane\":\"port-1\",\"usbSerial\":null," + common +
                                "\"rollingValue\":\"0000ABCD\",\"securityLevel\":1,\"result\":\"passed\","))
      << lines[1];
  // The locked unit fails at Security Check before taking data, so it holds no rolling value
  // (null). The failure reason repeats the step name.
  EXPECT_TRUE(Has(lines[2], "\"lane\":\"port-2\",\"usbSerial\":null," + common +
                                "\"rollingValue\":null,\"securityLevel\":1,\"result\":\"failed\","
                                "\"failureStep\":\"Security Check\",\"failureReason\":\"Security Check: the "
                                "device is locked (security bytes 55 AA)\","))
      << lines[2];
  for (const std::string& line : {lines[1], lines[2]}) {
    // Each new line starts with its time field; the string literal and ZISP_VERSION are joined at
    // compile time into the expected tail.
    EXPECT_EQ(line.rfind("{\"time\":\"20", 0), 0u) << line;
    EXPECT_TRUE(Has(line, ",\"toolVersion\":\"" ZISP_VERSION "\"}")) << line;
  }

  CliRun report = RunCli(sim.socketPath(), "report '" + record + "' --json");
  EXPECT_EQ(report.status, 0) << report.err;
  // The report counts the seeded passed line as well: 3 units, 2 passed, 1 failed.
  EXPECT_TRUE(Has(report.out, "{\"units\":3,\"passed\":2,\"failed\":1,\"failedBy\":{\"Security Check\":1},"))
      << report.out;

  // A record that cannot be kept stops the run before any unit is touched.
  const CliRun refused =
      RunCli(sim.socketPath(), "program --chip KX48P77x --file '" + fw.bin() + "' --all --record '" +
                                   fw.dir() + "/no/such/folder/u.jsonl'");
  // A record file in a folder that does not exist gives 74, and no device line reaches standard
  // output.
  EXPECT_EQ(refused.status, 74) << refused.err;
  EXPECT_TRUE(Has(refused.err, "cannot open the record file")) << refused.err;
  EXPECT_FALSE(Has(refused.out, "device 0")) << refused.out;
}

TEST(ReportCommand, SumsUpARecordFileWithATornLastLine) {
  const std::string fixture = ZISP_TEST_DATA_DIR "/unit_records.jsonl";
  // report reads only the file, so the socket path can point nowhere.
  CliRun r = RunCli("/nonexistent", "report '" + fixture + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // The rate is traced as 4 units over 0.1667 hours, 10 minutes, which gives 24.0 per hour. The
  // torn line is counted only in the closing note.
  EXPECT_EQ(r.out,
            "units:  4\n"
            "passed: 2\n"
            "failed: 2\n"
            "     1  Blank Check\n"
            "     1  device unplugged\n"
            "rate:   24.0 units per hour (over 0.17 hours)\n"
            "1 line(s) are not whole records (a line cut short by a crash, or other text); they are not "
            "counted.\n");
  r = RunCli("/nonexistent", "report --json '" + fixture + "'");
  EXPECT_EQ(r.out,
            "{\"units\":4,\"passed\":2,\"failed\":2,\"failedBy\":{\"Blank Check\":1,\"device unplugged\":1},"
            "\"hours\":0.1667,\"ratePerHour\":24.0,\"unreadableLines\":1}\n");

  for (const char* bad : {"report", "report a b", "report --bogus x"})
    EXPECT_EQ(RunCli("/nonexistent", bad).status, 64) << bad;
  // A record file that cannot be read gives 65, while wrong arguments give 64.
  EXPECT_EQ(RunCli("/nonexistent", "report /nonexistent/units.jsonl").status, 65);
}

// A KX6 file that holds its header and no code is refused like any unusable
// firmware file, before a single report reaches the device: nothing is
// erased. The simulator's trace of the requests it served shows it.
TEST(ProgramCommand, HeaderOnlyKx6IsRefusedBeforeAnythingIsSent) {
  FirmwareFolder fw;
  const std::string kx6 = fw.dir() + "/bare.kx6";
  // An empty code vector gives a file that holds only the header.
  zisp::test::WriteKx6(kx6, "       KX6P7764 ", {});
  const std::string traceFile = fw.dir() + "/sim-trace.txt";
  // The simulator writes every request it serves to traceFile, which lets the test see what
  // reached the device.
  SimProcess sim({"0c45:7300:0100:8,kind=bootloader,family=0"}, {}, "", traceFile, "sim");
  ASSERT_TRUE(sim.running());
  const auto served = [&traceFile] { return zisp::test::TempFolder::read(traceFile); };

  for (const char* json : {"", " --json"}) {
    const CliRun r = RunCli(sim.socketPath(), "program --chip KX6P7764 --all --file '" + kx6 + "'" + json);
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_TRUE(Has(r.err + r.out, "Not a valid KX6 file!!")) << r.err << r.out;
    EXPECT_FALSE(Has(r.out, "Start program")) << r.out;
  }
  // No SETF in the trace: neither refused run sent that request to the device.
  EXPECT_FALSE(Has(served(), "SETF")) << served();

  // The trace does show what reaches the device: the same chip's information.
  const CliRun info = RunCli(sim.socketPath(), "info --vid 0C45 --pid 7300");
  EXPECT_EQ(info.status, 0) << info.err;
  // info does leave SETF in the trace. This shows the trace records it, so the earlier absence is
  // meaningful.
  EXPECT_TRUE(Has(served(), "SETF")) << served();
}

TEST(ChipsCommand, ListsEveryCatalogueNameWithItsFamily) {
  const CliRun r = RunCli("/nonexistent", "chips");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r.out, "KX6P7755B    family  5")) << r.out;
  EXPECT_TRUE(Has(r.out, "KX6P77E89    family  6")) << r.out;
  EXPECT_TRUE(Has(r.out, "KX48P72xB    family 14")) << r.out;
  // 35 newline-ended lines, which here counts the catalogue names listed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 35);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '('), 2) << "the two names the CHIP LIST does not offer";
}

TEST(InfoCommand, ShowsTheRevision) {
  SimProcess sim({"0c45:7300:0100:8,kind=bootloader,family=0,revision=0A"});
  ASSERT_TRUE(sim.running());
  CliRun r = RunCli(sim.socketPath(), "info --vid 0C45 --pid 7300");
  EXPECT_EQ(r.status, 0) << r.err;
  // revision=0A is printed as REV: 0x0A, and the output holds exactly these three lines.
  EXPECT_EQ(r.out, "VID: 0x0C45\nPID: 0x7300\nREV: 0x0A\n");
  r = RunCli(sim.socketPath(), "info --vid 0C45 --pid 7301");
  // No device at PID 7301, so info exits 69, like list when nothing matches.
  EXPECT_EQ(r.status, 69);
}

}  // namespace
