/*
 * Checks the reporting helpers. CheckCommandResult accepts only RETURN_OK and traces exactly one
 * failure line for any other code. That line matches what ComposeCommandFailure builds, with a
 * label chosen by the code. The fixture routes the trace sink into its own vector for each test.
 * Stage names come from the low three flag bits, and WithStage swaps only those bits.
 */
#include "engine/reporting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "isp/isp_command.h"

namespace zisp {
namespace {

class CommandResultTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    setTraceSink([this](TraceArea, std::string_view line) { lines.emplace_back(line); });
  }
  // An empty sink is put back so later traces never reach the vector of a fixture that no longer
  // exists.
  void TearDown() override { setTraceSink({}); }
  std::vector<std::string> lines;
};

TEST_F(CommandResultTrace, OnlyReturnOkIsSuccess) {
  EXPECT_TRUE(CheckCommandResult(RETURN_OK, isp_name::kEnableErase));
  EXPECT_TRUE(lines.empty());
  for (int code : {0, 1, 2, 3, 4, 6, -1, 255}) {
    EXPECT_FALSE(CheckCommandResult(code, isp_name::kEnableErase)) << code;
  }
  // Each of the eight failing codes adds one line; RETURN_OK added none.
  EXPECT_EQ(lines.size(), 8u);
}

TEST_F(CommandResultTrace, FailureLineIsLabelNameAndFailed) {
  const struct {
    int code;
    const char* name;
    const char* line;
  } cases[] = {
      {RETURN_OUT_FAILED, isp_name::kEnableErase, "Command Out :Enable Erase (0x04) Failed!!"},
      {RETURN_IN_FAILED, isp_name::kGetCheckSum, "Command In :Get Check Sum (0x06) Failed!!"},
      {RETURN_HEADER_FAILED, isp_name::kEnterISPMode, "Command Header :Enter ISP Mode (0x20)  Failed!!"},
      {3, isp_name::kSetCodeOption, "Command Sequence :Set Code Option (0x08) Failed!!"},
      {RETURN_ACK_FAILED, isp_name::kCompareISPPassword,
       "Command Response :Compare ISP Password (0x02) Failed!!"},
      {9, isp_name::kReturnUserMode, "Command Result 9:Return User Mode (0x07) Failed!!"},
  };
  // Codes with no label of their own, such as 9, get the "Command Result 9:" form instead.
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_FALSE(CheckCommandResult(c.code, c.name));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(ComposeCommandFailure(c.code, c.name), c.line);
  }
  EXPECT_EQ(CommandResultLabel(RETURN_OK), "Command OK:");
}

TEST(Stages, NamesAndStageBits) {
  EXPECT_STREQ(StageName(STAGE_CHIP_ERASING), "Chip Erasing");
  EXPECT_STREQ(StageName(STAGE_PROGRAMMING), "Programming");
  EXPECT_STREQ(StageName(STAGE_ISP_PROGRAM), "ISP Program");
  EXPECT_STREQ(StageName(STAGE_DATA_VERIFYING), "Data Verifying");
  // Only the low three bits count; 4..7 name no stage.
  for (int stage : {4, 5, 6, 7}) EXPECT_EQ(StageName(stage), nullptr) << stage;
  // 10 is binary 1010, so its low three bits give 2, the ISP Program stage.
  EXPECT_STREQ(StageName(8 + 2), "ISP Program");

  EXPECT_EQ(StageName(UI_FLAGS_INITIAL & UI_FLAG_STAGE_MASK), std::string("ISP Program"));
  // WithStage keeps the bits above the stage field and puts the new stage into it: 0x0B keeps
  // 0x08.
  EXPECT_EQ(WithStage(UI_FLAGS_INITIAL, STAGE_PROGRAMMING), 0xF1);
  EXPECT_EQ(WithStage(0x0B, STAGE_CHIP_ERASING), 0x08);
  // The five flags fill exactly the bits above the three-bit stage field, so no flag overlaps a
  // stage.
  EXPECT_EQ(
      UI_FLAG_IMAGE_PRESENT | UI_FLAG_LOAD_FILE | UI_FLAG_PASSWORD | UI_FLAG_DEVICE_TYPE | UI_FLAG_VID_PID,
      0xF8);
}

}  // namespace
}  // namespace zisp
