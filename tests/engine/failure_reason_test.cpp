// The reason of a failed device as one line of text, from each kind of cause.
#include "engine/failure_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/front_end.h"
#include "isp/isp_command.h"

namespace zisp {
namespace {

// Each case pins the whole line. Checksums print as four uppercase hex digits. A command shows its
// name with its opcode, then the result constant. An unknown result code prints as RESULT n.
TEST(FailureReason, TextNamesTheStepAndTheCause) {
  FailureReason unplugged =
      TransferFailure(FailureStep::Program, RETURN_OUT_FAILED, "data report 40 of 958 was not sent");
  // Once linkErrno is set, the text gains the errno number and its system message after the result
  // constant.
  unplugged.linkErrno = ENODEV;
  // The command name is empty and the result code and detail are changed afterwards. The detail
  // then follows the checksum pair after a comma.
  FailureReason unreadBlank = ChecksumMismatch(FailureStep::BlankCheck, "", 0x1234, 0xE000);
  unreadBlank.resultCode = RETURN_IN_FAILED;
  unreadBlank.detail = "the answer could not be read";
  struct Case {
    FailureReason reason;
    std::string text;
  };
  const std::vector<Case> cases = {
      {ChecksumMismatch(FailureStep::BlankCheck, isp_name::kGetCheckSum, 0x0000, 0xFFFF),
       "Blank Check: checksum 0000, expected FFFF"},
      {unreadBlank, "Blank Check: checksum 1234, expected E000, the answer could not be read"},
      {CommandFailure(FailureStep::Erase, isp_name::kEnableErase, RETURN_ACK_FAILED),
       "Erase: Enable Erase (0x04) answered without acknowledge (RETURN_ACK_FAILED)"},
      {CommandFailure(FailureStep::IspModeEntry, isp_name::kEnterISPMode, RETURN_HEADER_FAILED),
       "ISP Mode Entry: Enter ISP Mode (0x20) was answered with a wrong header (RETURN_HEADER_FAILED)"},
      {CommandFailure(FailureStep::Password, isp_name::kCompareISPPassword, 9),
       "Password: Compare ISP Password (0x02) returned an unknown result (RESULT 9)"},
      {unplugged, "Program: data report 40 of 958 was not sent (RETURN_OUT_FAILED), errno " +
                      std::to_string(ENODEV) + " (No such device)"},
      {RuleFailure(FailureStep::SecurityCheck, "the device is locked (security bytes 55 AA)"),
       "Security Check: the device is locked (security bytes 55 AA)"},
      {FailureReason{}, "None"},
  };
  // A default-built FailureReason prints as "None".
  for (const Case& c : cases) EXPECT_EQ(FailureReasonText(c.reason), c.text);
}

TEST(FailureReason, NoteWritesOnlyWhereItIsGivenAndAnswersFalse) {
  FailureReason into;
  // On RETURN_OK the note answers true and leaves the reason unfailed.
  EXPECT_TRUE(FailureNote(&into).command(FailureStep::Erase, RETURN_OK, isp_name::kEnableErase));
  EXPECT_FALSE(into.failed());
  // On a failing result it records the step and the result code and answers false.
  EXPECT_FALSE(FailureNote(&into).command(FailureStep::Erase, RETURN_IN_FAILED, isp_name::kEnableErase));
  EXPECT_EQ(into.step, FailureStep::Erase);
  EXPECT_EQ(into.resultCode, RETURN_IN_FAILED);
  // With no target it records nothing and still answers false.
  EXPECT_FALSE(FailureNote(nullptr).fail(RuleFailure(FailureStep::XtalCheck, "no")));
}

TEST(FailureReason, RunSummaryNamesEachFailedDevice) {
  RunOutcome outcome;
  // With nothing attempted, the summary reports that no device was selected.
  EXPECT_EQ(RunFailureSummary(outcome), "No device was selected.");
  // Bits 0 and 2 are attempted, and only bit 2 has failed. The summary numbers the device by its
  // bit index, the same index used into failures.
  outcome.attemptedMask = 0b101;
  outcome.failedMask = 0b100;
  outcome.failures[2] = ChecksumMismatch(FailureStep::Verify, isp_name::kGetCheckSum, 0x1235, 0x1234);
  EXPECT_EQ(RunFailureSummary(outcome), "Device 2 failed at Verify: checksum 1235, expected 1234");
  // Once succeeded is set the summary is empty, even though failedMask still has bit 2 set.
  outcome.succeeded = true;
  EXPECT_EQ(RunFailureSummary(outcome), "");
}

}  // namespace
}  // namespace zisp
