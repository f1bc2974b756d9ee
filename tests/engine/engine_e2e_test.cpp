// The engine end to end: job, worker loop, device flows and sequences against
// the simulated boot loaders behind the in-process device link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "engine/device_flows.h"
#include "engine/flow_state.h"
#include "engine/programming_worker.h"
#include "engine/reporting.h"
#include "engine/sequences.h"
#include "engine_rig.h"

namespace zisp {
namespace {

using sim::BootloaderConfig;
using sim::DeviceMode;
using test::EngineRig;

// Collects the engine's trace lines for the length of a test.
class TraceCapture {
 public:
  // Installs a sink that appends each line under the mutex, since the worker test traces from its
  // own thread. Captures cover the span from construction to destruction.
  TraceCapture() {
    setTraceSink([this](TraceArea, std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  // Removes the sink, so traces after the test go nowhere captured.
  ~TraceCapture() { setTraceSink({}); }
  // Matches a whole line exactly, not a substring.
  bool contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }

 private:
  // mutable so that the const contains() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// True when the command byte appears anywhere in the model's command log.
bool Logged(const sim::BootloaderModel& model, uint8_t command) {
  const auto log = model.commandLog();
  return std::find(log.begin(), log.end(), command) != log.end();
}

// Programs one device of the configuration with a matching image; returns
// the run's outcome.
RunOutcome ProgramOne(EngineRig& rig, const sim::BootloaderModel& model, int family, int securityLevel = 0) {
  // Opens the link for the family and the model's ids, then runs a job with mask 1 (device 0 only)
  // synchronously through the rig.
  rig.open(family, model.vid(), model.pid());
  ProgrammingJob job = rig.job(family, 1, model.vid(), model.pid());
  job.securityLevel = securityLevel;
  return rig.run(job);
}

// Copies bytes [from, to) into a vector, so gtest can compare and print both sides. to must not
// exceed the span's size.
std::vector<uint8_t> Slice(std::span<const uint8_t> bytes, size_t from, size_t to) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

struct FamilyCase {
  int family;
  uint8_t variant;
  SequenceId expected;
  int securityLevel = 0;
};

// Gives gtest a readable description of a case in failure output.
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << "family " << c.family << " variant " << int{c.variant};
}

class EveryFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(EveryFamily, ProgramsVerifiesAndReturnsToUserMode) {
  const FamilyCase& c = GetParam();
  EngineRig rig;
  BootloaderConfig config;
  config.familyCode = c.family;
  config.variant = c.variant;
  if (c.family == 6) {
    // The product id on which family 6 checks the vendor; report 5 is
    // acknowledged only on the second read and the run goes on.
    config.pid = 0x7509;
    config.faults.lateAckDataReport = 5;
    config.faults.lateAckReads = 2;
  }
  // prepareImage builds the rig's image to match this model, so the run can succeed.
  auto model = rig.addDevice(config);
  rig.prepareImage(*model);

  const RunOutcome outcome = ProgramOne(rig, *model, c.family, c.securityLevel);

  EXPECT_TRUE(outcome.succeeded);
  // Mask 1 means bit 0: the single device was attempted and none failed.
  EXPECT_EQ(outcome.attemptedMask, 1u);
  EXPECT_EQ(outcome.failedMask, 0u);
  EXPECT_EQ(rig.ctx.flow.chosenSequence, c.expected);
  EXPECT_EQ(model->mode(), DeviceMode::UserFirmware);
  EXPECT_EQ(rig.frontEnd.bootModeFailures, 0);
  EXPECT_EQ(rig.savedUiFlags & 0x03, 1) << "the last stage entered is Programming";

  const ChipParameters& B = model->parameters();
  const std::vector<uint8_t> memory = model->memory();
  // 32-bit families are compared over the whole image from CodeBuffer32, with one data report per
  // program block.
  if (IsFamily32(c.family)) {
    EXPECT_EQ(Slice(memory, 0, B.imageSize), Slice(rig.image.CodeBuffer32, 0, B.imageSize));
    EXPECT_EQ(model->dataReportCount(), static_cast<int>(B.programBlockCount));
    if (c.family == 14) {
      // Level 3: the security word 55AA goes out before the sequence starts.
      const auto log = model->commandLog();
      // The first 0x03 command must come before the first 0x05 one.
      const auto security = std::find(log.begin(), log.end(), 0x03);
      ASSERT_NE(security, log.end());
      EXPECT_LT(security, std::find(log.begin(), log.end(), 0x05));
      // Bytes 2 and 3 of the option word hold the security word low byte first.
      EXPECT_EQ(model->optionWord()[2], 0xAA);
      EXPECT_EQ(model->optionWord()[3], 0x55);
    }
    return;
  }
  // 8-bit families are compared from programStartByte up to userCodeBytes. Bytes before the start
  // are left out.
  const size_t start = model->programStartByte();
  EXPECT_EQ(Slice(memory, start, B.userCodeBytes), Slice(rig.image.CodeBuffer8, start, B.userCodeBytes));
  // codeOptionAddr is a word address, so the byte offset doubles it: word 0x100 would be byte
  // 0x200.
  const size_t option = 2 * size_t{B.codeOptionAddr};
  switch (c.expected) {
    // The last 512 bytes of memory must equal the context's option page, with 64 data reports
    // beyond the program blocks.
    case SequenceId::OptionPages:
      EXPECT_EQ(Slice(memory, memory.size() - 512, memory.size()),
                std::vector<uint8_t>(rig.ctx.optionPage.begin(), rig.ctx.optionPage.end()));
      EXPECT_EQ(model->dataReportCount(), static_cast<int>(B.programBlockCount) + 64);
      break;
    case SequenceId::OptionPages64:
      // 0x7E00 to 0x8000 is 512 bytes of the image, carried by 8 extra data reports.
      EXPECT_EQ(Slice(memory, 0x7E00, 0x8000), Slice(rig.image.CodeBuffer8, 0x7E00, 0x8000));
      EXPECT_EQ(model->dataReportCount(), static_cast<int>(B.programBlockCount) + 8);
      break;
    default:
      // The last 8 bytes of memory hold the image's 8 code-option bytes.
      EXPECT_EQ(Slice(memory, memory.size() - 8, memory.size()),
                Slice(rig.image.CodeBuffer8, option, option + 8));
      EXPECT_EQ(model->dataReportCount(), static_cast<int>(B.programBlockCount));
      break;
  }
  if (c.family == 0 && c.variant == 0) {
    // Row 0: 2046 reports; the bar ends at 100 from the loop, then 100 again.
    EXPECT_EQ(model->dataReportCount(), 2046);
    const auto& p = rig.frontEnd.progress;
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 1], 100);
    EXPECT_EQ(p[p.size() - 2], 100);
  }
}

// One case for each family from 0 to 14, plus second variants of families 0 and 8. Family 14 runs
// at security level 3. Names read like "Family8Variant1".
INSTANTIATE_TEST_SUITE_P(
    Families, EveryFamily,
    ::testing::Values(FamilyCase{0, 0, SequenceId::XtalCheck}, FamilyCase{0, 1, SequenceId::XtalCheck},
                      FamilyCase{1, 0, SequenceId::BasicEnc}, FamilyCase{2, 0, SequenceId::XtalCheck},
                      FamilyCase{3, 0, SequenceId::XtalCheck}, FamilyCase{4, 0, SequenceId::Basic},
                      FamilyCase{5, 0, SequenceId::XtalCheck}, FamilyCase{6, 0, SequenceId::Polled},
                      FamilyCase{7, 0, SequenceId::Basic}, FamilyCase{8, 0, SequenceId::NoOption},
                      FamilyCase{8, 1, SequenceId::OptionPages}, FamilyCase{9, 0, SequenceId::Seq32},
                      FamilyCase{10, 0, SequenceId::Seq32}, FamilyCase{11, 0, SequenceId::Seq32},
                      FamilyCase{12, 0, SequenceId::OptionPages64}, FamilyCase{13, 0, SequenceId::Seq32},
                      FamilyCase{14, 0, SequenceId::Seq32, 3}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) {
      return "Family" + std::to_string(info.param.family) + "Variant" + std::to_string(info.param.variant);
    });

// Every failure cause of the flows and sequences: false, and the device left
// where it stopped.
struct FailureCase {
  const char* name;
  int family;  // the job's family
  BootloaderConfig device;
  sim::TransportFaults transport;
  std::function<void(EngineRig&, sim::BootloaderModel&)> tweak;  // after the image is prepared
  // The mode the model must report after the failed run.
  DeviceMode leftIn;
  const char* trace;  // a line the failure must have traced, or nullptr
  int securityLevel = 0;
  FailureStep step = FailureStep::None;  // where the device's reason says it stopped
};

// Only the family and variant are set, so the ids are the simulator's defaults for them.
BootloaderConfig Device(int family, uint8_t variant = 0) {
  BootloaderConfig c;
  c.familyCode = family;
  c.variant = variant;
  return c;
}

// Returns a copy of the config with its faults edited by f.
BootloaderConfig WithFaults(BootloaderConfig c, const std::function<void(sim::BootloaderFaults&)>& f) {
  f(c.faults);
  return c;
}

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  sim::TransportFaults firstSetFails;
  firstSetFails.failSetAt = 1;
  cases.push_back({"BootModeNotSent", 7, Device(7), firstSetFails, nullptr, DeviceMode::UserFirmware,
                   "Failed to return Kernel Mode!!", 0, FailureStep::BootModeEntry});
  cases.push_back({"VersionHeaderWrong",
                   7,
                   WithFaults(Device(7),
                              [](auto& f) {
                                // The reply to Get Firmware Version (0x01) carries a wrong header.
                                f.wrongHeader = {0x01, 0};
                              }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Command Header :Get Firmware Version (0x01) Failed!!",
                   0,
                   FailureStep::FirmwareVersion});
  cases.push_back({"EnterIspModeHeaderWrong",
                   6,
                   WithFaults(Device(6),
                              [](auto& f) {
                                f.wrongHeader = {0x20, 0};
                              }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::IspModeEntry});
  // The job asks for family 4 while a family-7 boot loader answers, so the family check refuses
  // it.
  cases.push_back({"OtherFamilysBootLoader",
                   4,
                   Device(7),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::FamilyCheck});
  // Variant 200 lies past the family's last row.
  cases.push_back({"VariantPastLastRow",
                   2,
                   Device(2, 200),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::VariantCheck});
  cases.push_back({"ImageVersionDiffers",
                   0,
                   Device(0, 1),
                   {},
                   [](EngineRig& rig, sim::BootloaderModel& m) {
                     // The image says 00 01 00 00 while the device is 00 01 00 01.
                     rig.image.CodeBuffer8[2 * size_t{m.parameters().versionWordAddr} + 3] = 0x00;
                   },
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::ImageVersion});
  // Family 12 has a variant 1 that the check does not accept.
  cases.push_back({"VariantNotAccepted",
                   12,
                   Device(12, 1),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::VariantCheck});
  cases.push_back({"Locked32",
                   9,
                   WithFaults(Device(9), [](auto& f) { f.locked32 = true; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::SecurityCheck});
  // The device is protected at level 2 while the job asks for level 1. The check fails and the
  // device ends in user firmware.
  cases.push_back({"ProtectedAtOtherLevel",
                   13,
                   WithFaults(Device(13), [](auto& f) { f.protected32 = 2; }),
                   {},
                   nullptr,
                   DeviceMode::UserFirmware,
                   nullptr,
                   1,
                   FailureStep::SecurityCheck});
  sim::TransportFaults thirdSetFails;
  thirdSetFails.failSetAt = 3;  // boot mode, version, then the security command
  cases.push_back({"SecurityCommandNotSent", 14, Device(14), thirdSetFails, nullptr, DeviceMode::BootLoader,
                   "Command Out :Set Encryption Algorithm (0x03) Failed!!", 0, FailureStep::SecurityWord});
  cases.push_back({"BlankCheck",
                   7,
                   WithFaults(Device(7), [](auto& f) { f.wrongBlankCheckSum = true; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Blank Check Failed!!",
                   0,
                   FailureStep::BlankCheck});
  cases.push_back({"DataVerify",
                   7,
                   WithFaults(Device(7), [](auto& f) { f.wrongVerifyCheckSum = true; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Data Verify Failed!!",
                   0,
                   FailureStep::Verify});
  cases.push_back({"Blank32",
                   10,
                   WithFaults(Device(10), [](auto& f) { f.wrongBlankCheckSum = true; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Blank Check Failed!!",
                   0,
                   FailureStep::BlankCheck});
  cases.push_back({"Verify32",
                   11,
                   WithFaults(Device(11), [](auto& f) { f.wrongVerifyCheckSum = true; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Data Verify Failed!!",
                   0,
                   FailureStep::Verify});
  sim::TransportFaults dataReportLost;
  dataReportLost.failSetAt = 40;  // well inside the data reports
  // The 40th set report fails partway through the data, so the step is Program.
  cases.push_back({"DataReportNotSent", 7, Device(7), dataReportLost, nullptr, DeviceMode::BootLoader,
                   "Program Failed!!", 0, FailureStep::Program});
  // Data report 5 of the polled sequence is never acknowledged.
  cases.push_back({"PolledReportNeverAcknowledged",
                   6,
                   WithFaults(Device(6), [](auto& f) { f.unackedDataReport = 5; }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   nullptr,
                   0,
                   FailureStep::Program});
  cases.push_back({"PasswordRefused",
                   7,
                   WithFaults(Device(7),
                              [](auto& f) {
                                // No acknowledgement arrives for Compare ISP Password (0x02).
                                f.missingAck = {0x02, 0};
                              }),
                   {},
                   nullptr,
                   DeviceMode::BootLoader,
                   "Command Response :Compare ISP Password (0x02) Failed!!",
                   0,
                   FailureStep::Password});
  return cases;
}

// The polled sequence's last command decides its result. A family-6 run
// sends 19 reports before its data (boot-mode command, then each polled
// command and its fetch), the n data reports, and 15 after them (code option
// read, written and read back, the checksum, Return User Mode last).
TEST(SequenceCases, PolledReturnToUserModeNotSentFailsTheDevice) {
  EngineRig rig;
  sim::TransportFaults lastSetFails;
  // n is the program block count of parameter row 8. The failing set is number 19 + n + 15, the
  // last one, Return User Mode.
  lastSetFails.failSetAt = 19 + static_cast<int>(ChipParametersTable[8].programBlockCount) + 15;
  auto model = rig.addDevice(Device(6), lastSetFails);
  rig.prepareImage(*model);
  const RunOutcome outcome = ProgramOne(rig, *model, 6);
  EXPECT_FALSE(outcome.succeeded);
  // The reason text names the step, the command with its code, the internal code name and the
  // link's errno.
  EXPECT_EQ(
      FailureReasonText(outcome.failures[0]),
      "Return User Mode: Return User Mode (0x27) was not sent (RETURN_OUT_FAILED), errno 32 (Broken pipe)")
      << "the errno of the refused report (a stalled request) comes from the run's own link";
}

class FailureCauses : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureCauses, EndInFalse) {
  const FailureCase& c = GetParam();
  TraceCapture traces;
  EngineRig rig;
  auto model = rig.addDevice(c.device, c.transport);
  rig.prepareImage(*model);
  // The tweak runs after prepareImage, so it edits the prepared image rather than being
  // overwritten.
  if (c.tweak) c.tweak(rig, *model);

  const RunOutcome outcome = ProgramOne(rig, *model, c.family, c.securityLevel);

  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.failedMask, 1u);
  EXPECT_EQ(outcome.failures[0].step, c.step) << FailureReasonText(outcome.failures[0]);
  EXPECT_EQ(model->mode(), c.leftIn);
  if (c.trace != nullptr) {
    EXPECT_TRUE(traces.contains(c.trace)) << c.trace;
  }
  // Only the case whose first set report fails counts a boot-mode failure.
  EXPECT_EQ(rig.frontEnd.bootModeFailures, std::string(c.name) == "BootModeNotSent" ? 1 : 0);
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Causes, FailureCauses, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(FlowCases, VariantPastLastRowIsRefusedBeforeTheImageIsRead) {
  EngineRig rig;
  auto model = rig.addDevice(Device(2, 200));
  rig.prepareImage(*model);
  // A sentinel value: after the failed run it reads 0 and no sequence is chosen, so the refusal
  // came before the image version was read.
  rig.ctx.flow.imageVersion = 0xDEADBEEF;
  EXPECT_FALSE(ProgramOne(rig, *model, 2).succeeded);
  EXPECT_EQ(rig.ctx.flow.imageVersion, 0u);
  EXPECT_EQ(rig.ctx.flow.chosenSequence, SequenceId::None);
}

// Vendor 0x1234 on product id 0x7509 fails the vendor check, and no set or get report reaches the
// device.
TEST(FlowCases, Family6ChecksTheVendorBeforeAnyTraffic) {
  EngineRig rig;
  BootloaderConfig config = Device(6);
  config.vid = 0x1234;
  config.pid = 0x7509;
  auto model = rig.addDevice(config);
  rig.prepareImage(*model);
  EXPECT_FALSE(ProgramOne(rig, *model, 6).succeeded);
  EXPECT_EQ(model->setCount() + model->getCount(), 0);
}

// The run succeeds without sending command 0x08, and the device's code option stays byte for byte
// as configured.
TEST(SequenceCases, SecuredCodeOptionIsLeftAloneAndTheRunSucceeds) {
  EngineRig rig;
  BootloaderConfig config = Device(0);
  config.codeOption[6] = 0x40;  // security mask 42: one bit clear
  auto model = rig.addDevice(config);
  rig.prepareImage(*model);
  TraceCapture traces;
  EXPECT_TRUE(ProgramOne(rig, *model, 0).succeeded);
  EXPECT_FALSE(Logged(*model, 0x08));
  EXPECT_EQ(model->codeOption(), config.codeOption);
  EXPECT_TRUE(traces.contains("Security bit is Enabled. Code Option can not be updated!!"));
}

TEST(SequenceCases, XtalMismatchDeclinedStopsBeforeTheErase) {
  EngineRig rig;
  BootloaderConfig config = Device(0);
  auto model = rig.addDevice(config);
  rig.prepareImage(*model);
  // XOR with 0x30 flips two bits of the image's code-option byte 6, so it no longer matches the
  // device.
  rig.image.CodeBuffer8[2 * size_t{model->parameters().codeOptionAddr} + 6] ^= 0x30;  // other X'tal bits
  // The front end answers no to the X'tal question.
  rig.frontEnd.xtalAnswer = false;
  EXPECT_FALSE(ProgramOne(rig, *model, 0).succeeded);
  ASSERT_EQ(rig.frontEnd.xtalQuestions.size(), 1u);
  EXPECT_EQ(rig.frontEnd.xtalQuestions[0],
            "X'tal setting in code option does not match!! Do you want to continue?");
  // Enable Erase (0x04) never goes out, and no data report is sent.
  EXPECT_FALSE(Logged(*model, 0x04));
  EXPECT_EQ(model->dataReportCount(), 0);
}

TEST(SequenceCases, OptionPageNotBlankAfterItsEraseFails) {
  EngineRig rig;
  auto model = rig.addDevice(Device(8, 1));
  rig.prepareImage(*model);
  // Once the main area is written, checksums after an erase come out one
  // high: the page's blank check reads FE01.
  bool armed = false;
  TraceCapture traces;
  rig.open(8, model->vid(), model->pid());
  ProgrammingJob job = rig.job(8, 1, model->vid(), model->pid());
  // Records each progress value as usual, then calls onProgress.
  class ArmingFrontEnd : public test::RecordingFrontEnd {
   public:
    std::function<void(int)> onProgress;
    void setProgress(int p) override {
      test::RecordingFrontEnd::setProgress(p);
      onProgress(p);
    }
  } frontEnd;
  // Arms once, at the first progress of 100 while the stage bits (savedUiFlags & 3) read 1, the
  // Programming stage. From then on, blank checks after an erase fail.
  frontEnd.onProgress = [&](int p) {
    if (!armed && p == 100 && (rig.savedUiFlags & 3) == 1) {
      sim::BootloaderFaults f;
      f.wrongBlankCheckSum = true;
      model->setFaults(f);
      armed = true;
    }
  };
  job.frontEnd = &frontEnd;
  EXPECT_FALSE(rig.run(job).succeeded);
  EXPECT_TRUE(armed);
  EXPECT_TRUE(traces.contains("Code Option Blank Check Failed!!"));
  const ChipParameters& B = model->parameters();
  // The main area was written before the fault, so from byte 16 up to userCodeBytes it matches the
  // image.
  EXPECT_EQ(Slice(model->memory(), 16, B.userCodeBytes), Slice(rig.image.CodeBuffer8, 16, B.userCodeBytes));
}

// At level 0 neither Compare ISP Password (0x02) nor Enable Erase (0x04) is sent. 0x03 still
// writes the word 0000, so option bytes 2 and 3 are zero.
TEST(SequenceCases, Family13LevelZeroSkipsPasswordAndErase) {
  EngineRig rig;
  auto model = rig.addDevice(Device(13));
  rig.prepareImage(*model);
  EXPECT_TRUE(ProgramOne(rig, *model, 13, 0).succeeded);
  EXPECT_FALSE(Logged(*model, 0x02));
  EXPECT_FALSE(Logged(*model, 0x04));
  EXPECT_TRUE(Logged(*model, 0x03));  // the device held no level: the security word is written
  EXPECT_EQ(rig.ctx.flow.securityWord, 0x0000);
  EXPECT_EQ(model->optionWord()[2], 0x00);
  EXPECT_EQ(model->optionWord()[3], 0x00);
}

// The job's level matches the device's level 2, so no security write is needed and no 0x03 is
// sent.
TEST(SequenceCases, Family13AtItsOwnLevelKeepsTheSecurityBytes) {
  EngineRig rig;
  auto model = rig.addDevice(WithFaults(Device(13), [](auto& f) { f.protected32 = 2; }));
  rig.prepareImage(*model);
  EXPECT_TRUE(ProgramOne(rig, *model, 13, 2).succeeded);
  EXPECT_FALSE(rig.ctx.flow.securityWriteNeeded);
  EXPECT_FALSE(Logged(*model, 0x03));
}

TEST(SequenceCases, Family9LevelTwoSendsA5A5AfterTheDevicesOptionBytes) {
  EngineRig rig;
  auto model = rig.addDevice(Device(9));
  rig.prepareImage(*model);
  EXPECT_TRUE(ProgramOne(rig, *model, 9, 2).succeeded);
  // The first two bytes are the device's own option bytes, kept; A5 A5 follows as the level-2
  // word.
  const std::array<uint8_t, 4> expected = {0x01, 0x02, 0xA5, 0xA5};
  EXPECT_EQ(model->optionWord(), expected);
}

// A device took image data only once one of its data reports went out: the
// rolling value is advanced for such devices alone.
struct DataReportCase {
  int family;
  int failingReport;  // 1-based among the data reports
  // The receivedMask the run must report.
  uint32_t received;
};

void PrintTo(const DataReportCase& c, std::ostream* os) {
  *os << "family " << c.family << " data report " << c.failingReport;
}

class DataReportLost : public ::testing::TestWithParam<DataReportCase> {};

// On the first STAGE_PROGRAMMING, the fault is set at setCount + 1 (the program command) +
// failingReport. failingReport 1 is then the first data report.
TEST_P(DataReportLost, DeviceCountsAsReceivingOnlyAfterAReportWentOut) {
  const DataReportCase& c = GetParam();
  EngineRig rig;
  auto model = rig.addDevice(Device(c.family));
  rig.prepareImage(*model);
  rig.open(c.family, model->vid(), model->pid());
  ProgrammingJob job = rig.job(c.family, 1, model->vid(), model->pid());
  // The programming stage is entered just before the program command; the
  // data reports are the sets after that one.
  class FailingFrontEnd : public test::RecordingFrontEnd {
   public:
    std::function<void(int)> onStage;
    void setStage(int stage) override {
      test::RecordingFrontEnd::setStage(stage);
      onStage(stage);
    }
  } frontEnd;
  bool armed = false;
  frontEnd.onStage = [&](int stage) {
    // Arms once only. Later stage calls change nothing.
    if (armed || stage != STAGE_PROGRAMMING) return;
    sim::BootloaderFaults f;
    f.failSetAt = model->setCount() + 1 + c.failingReport;
    model->setFaults(f);
    armed = true;
  };
  job.frontEnd = &frontEnd;

  const RunOutcome outcome = rig.run(job);

  EXPECT_TRUE(armed);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.failedMask, 1u);
  // Bit 0 is set only if at least one data report went out before the failure: report 2 gives 1,
  // report 1 gives 0.
  EXPECT_EQ(outcome.receivedMask, c.received);
  // Every data report before the failing one arrived.
  EXPECT_EQ(model->dataReportCount(), c.failingReport - 1);
}

// Families 7, 12 and 9, each failing at the first and the second data report.
INSTANTIATE_TEST_SUITE_P(Sequences, DataReportLost,
                         ::testing::Values(DataReportCase{7, 1, 0u}, DataReportCase{7, 2, 1u},
                                           DataReportCase{12, 1, 0u}, DataReportCase{12, 2, 1u},
                                           DataReportCase{9, 1, 0u}, DataReportCase{9, 2, 1u}),
                         [](const ::testing::TestParamInfo<DataReportCase>& info) {
                           return "Family" + std::to_string(info.param.family) + "Report" +
                                  std::to_string(info.param.failingReport);
                         });

// The worker loop over several devices.
TEST(Worker, NoFlowFamilyWaitsAfterEveryPositionAndFails) {
  EngineRig rig;
  // Family 15 has no device flow. Mask 5 selects positions 0 and 2.
  ProgrammingJob job = rig.job(15, 5, 0x0C45, 0x7300);
  const auto begin = std::chrono::steady_clock::now();
  const RunOutcome outcome = rig.run(job);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.attemptedMask, 5u);
  EXPECT_EQ(outcome.failedMask, 5u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));  // three positions
  // Positions 0 and 2 fail with the same reason.
  for (const size_t index : {0u, 2u}) {
    EXPECT_EQ(FailureReasonText(outcome.failures[index]), "Device Flow: family 15 has no device flow");
  }
  EXPECT_FALSE(outcome.failures[1].failed()) << "not selected";
  // The summary joins the failed devices in order with "; ".
  EXPECT_EQ(RunFailureSummary(outcome),
            "Device 0 failed at Device Flow: family 15 has no device flow; "
            "Device 2 failed at Device Flow: family 15 has no device flow");
}

// Only bits 0..7 of a positive mask select devices; a negative mask selects
// none. A selection without devices fails without touching one.
TEST(Worker, MasksWithoutATableDeviceSelectNothing) {
  struct Case {
    int32_t mask;
    uint32_t attempted;
  };
  // 0 and negative masks select nothing. 0x100 has only bit 8 set, which is past the table, so it
  // selects nothing. 0x102 keeps bit 1, giving 2.
  for (const Case c : {Case{0, 0u}, Case{-1, 0u}, Case{INT32_MIN, 0u}, Case{0x100, 0u}, Case{0x102, 2u}}) {
    SCOPED_TRACE(c.mask);
    EngineRig rig;
    // Family 15 has no flow, so every attempted device also fails.
    ProgrammingJob job = rig.job(15, c.mask, 0x0C45, 0x7700);
    const RunOutcome outcome = rig.run(job);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.attemptedMask, c.attempted);
    EXPECT_EQ(outcome.failedMask, c.attempted);
  }
}

class OneFailureOneSuccess : public ::testing::TestWithParam<bool> {};

TEST_P(OneFailureOneSuccess, FailsTheRunInEitherOrder) {
  const bool failFirst = GetParam();
  EngineRig rig;
  // broken answers Get Firmware Version (0x01) with a wrong header.
  const auto broken = WithFaults(Device(7), [](auto& f) { f.wrongHeader = {0x01, 0}; });
  auto first = rig.addDevice(failFirst ? broken : Device(7));
  auto skipped = rig.addDevice(Device(7));
  auto third = rig.addDevice(failFirst ? Device(7) : broken);
  // The image is prepared for whichever device works.
  rig.prepareImage(failFirst ? *third : *first);
  rig.open(7, first->vid(), first->pid());
  ASSERT_EQ(rig.link().deviceCount(), 3);
  // The job must be in the context before the worker starts. Mask 5 selects the first and third
  // devices, leaving the middle one out.
  rig.ctx.job = rig.job(7, 5, first->vid(), first->pid());

  ProgrammingThread worker;
  // The worker runs on its own thread and reports through the rig's front end.
  ASSERT_TRUE(worker.start(rig.ctx));
  // Waits up to 120 for the run to finish, then joins.
  ASSERT_TRUE(rig.frontEnd.waitFinished(120));
  worker.join();

  const RunOutcome& outcome = *rig.frontEnd.outcome;
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.attemptedMask, 5u);
  // Failing first sets failed bit 0 (1) and received bit 2 (4). Failing last swaps them.
  EXPECT_EQ(outcome.failedMask, failFirst ? 1u : 4u);
  EXPECT_EQ(outcome.receivedMask, failFirst ? 4u : 1u);
  // The unselected middle device never enters boot mode.
  EXPECT_EQ(skipped->bootEntries(), 0);
  EXPECT_EQ((failFirst ? third : first)->mode(), DeviceMode::UserFirmware);
}

INSTANTIATE_TEST_SUITE_P(Orders, OneFailureOneSuccess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("FailedFirst") : std::string("FailedLast");
                         });

// Two runs side by side: two contexts, each with its own link, image and
// front end, program two devices on two threads at the same time, the way a
// production station runs one worker per device. Each device ends up with
// exactly its own run's image, although both images are in flight at once
// and, for a pair of one family, the devices have the same ids.
struct ParallelCase {
  int familyA;
  int familyB;
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.familyA << "+" << c.familyB; }

class TwoRunsAtOnce : public ::testing::TestWithParam<ParallelCase> {};

// What a device should hold after a run of image, compared as the e2e cases
// compare: the whole image (32-bit) or the user code after the resident words.
void ExpectProgrammedWith(const sim::BootloaderModel& model, const CodeImage& image) {
  const ChipParameters& B = model.parameters();
  const std::vector<uint8_t> memory = model.memory();
  if (IsFamily32(model.familyCode())) {
    EXPECT_EQ(Slice(memory, 0, B.imageSize), Slice(image.CodeBuffer32, 0, B.imageSize));
  } else {
    const size_t start = model.programStartByte();
    EXPECT_EQ(Slice(memory, start, B.userCodeBytes), Slice(image.CodeBuffer8, start, B.userCodeBytes));
  }
}

TEST_P(TwoRunsAtOnce, EachDeviceGetsItsOwnImage) {
  const ParallelCase& c = GetParam();
  // One bench with both devices; the runs reach them through links of their own.
  EngineRig bench;
  auto deviceA = bench.addDevice(Device(c.familyA));
  auto deviceB = bench.addDevice(Device(c.familyB));

  struct Station {
    std::unique_ptr<hid::HidLink> link;
    std::unique_ptr<RunContext> run;
    test::RecordingFrontEnd frontEnd;
    uint8_t flags = 0xF2;
    RunOutcome outcome;
  };
  Station a, b;
  for (Station* s : {&a, &b}) {
    // Each station opens its own link over the bench's shared platform, and its own RunContext
    // over that link.
    s->link = std::make_unique<hid::HidLink>(bench.platform());
    s->run = std::make_unique<RunContext>(*s->link);
  }
  // The static PrepareImage fills each run's image for its own device.
  EngineRig::PrepareImage(*deviceA, a.run->image);
  EngineRig::PrepareImage(*deviceB, b.run->image);
  // The second image differs from the first in its user code, so that bytes
  // of the wrong run would show.
  for (size_t i = 0x100; i < 0x140; ++i) {
    b.run->image.CodeBuffer8[i] ^= 0xA5;
    b.run->image.CodeBuffer32[i] ^= 0xA5;
  }

  // Builds a job from the family, the model's ids, the test password and a pointer to the
  // station's flags.
  auto settings = [](int family, const sim::BootloaderModel& model, uint8_t* flags) {
    ProgrammingJob job;
    SetJobFamily(job, family);
    job.targetVid = model.vid();
    job.targetPid = model.pid();
    job.passwordBytes = test::kPassword;
    job.savedUiFlags = flags;
    return job;
  };
  const ProgrammingJob jobA = settings(c.familyA, *deviceA, &a.flags);
  const ProgrammingJob jobB = settings(c.familyB, *deviceB, &b.flags);
  // Each thread programs the device at its own path ("sim-0" or "sim-1"), with its own front end.
  std::thread threadA([&] { a.outcome = ProgramOneDevice(*a.run, "sim-0", jobA, &a.frontEnd); });
  std::thread threadB([&] { b.outcome = ProgramOneDevice(*b.run, "sim-1", jobB, &b.frontEnd); });
  threadA.join();
  threadB.join();

  for (Station* s : {&a, &b}) {
    EXPECT_TRUE(s->outcome.succeeded) << RunFailureSummary(s->outcome);
    EXPECT_EQ(s->frontEnd.bootModeFailures, 0);
  }
  // Each run's link keeps to its device's lane: even with the same ids, each
  // table holds the one device of its run.
  EXPECT_EQ(a.outcome.attemptedMask, 1u);
  EXPECT_EQ(b.outcome.attemptedMask, 1u);
  EXPECT_EQ(deviceA->mode(), DeviceMode::UserFirmware);
  EXPECT_EQ(deviceB->mode(), DeviceMode::UserFirmware);
  ExpectProgrammedWith(*deviceA, a.run->image);
  ExpectProgrammedWith(*deviceB, b.run->image);
}

// Two runs of one family, with the same ids on both devices, and one mixed pair, 12 and 13.
INSTANTIATE_TEST_SUITE_P(Pairs, TwoRunsAtOnce,
                         ::testing::Values(ParallelCase{7, 7}, ParallelCase{9, 9}, ParallelCase{12, 13}),
                         [](const ::testing::TestParamInfo<ParallelCase>& info) {
                           return "Families" + std::to_string(info.param.familyA) + "And" +
                                  std::to_string(info.param.familyB);
                         });

TEST(OneDevice, APathTheLinkDoesNotFindFailsWithoutSendingAnything) {
  EngineRig bench;
  auto device = bench.addDevice(Device(7));
  hid::HidLink link(bench.platform());
  RunContext run(link);
  EngineRig::PrepareImage(*device, run.image);
  ProgrammingJob job;
  SetJobFamily(job, 7);
  job.targetVid = device->vid();
  job.targetPid = device->pid();
  // Nothing is attached at "sim-9". A null front end is passed.
  const RunOutcome outcome = ProgramOneDevice(run, "sim-9", job, nullptr);
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(FailureReasonText(outcome.failures[0]), "Device Flow: device sim-9 was not found");
  // The failure comes before any set report reaches the attached device.
  EXPECT_EQ(device->setCount(), 0);
}

}  // namespace
}  // namespace zisp
