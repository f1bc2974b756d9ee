// The engine's tables and rules, without devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/device_flows.h"
#include "engine/programming_job.h"
#include "engine/run_context.h"
#include "engine/sequences.h"

namespace zisp {
namespace {

// One row per family code: the three delays SetJobFamily is expected to store in the job, and the
// device flow DeviceFlowForFamily is expected to pick for that family.
struct SpeedCase {
  int family;
  SpeedValues speed;
  DeviceFlowKind flow;
};

// Each row starts from a fresh job, so no value from an earlier row can leak in. The family goes
// into every failure message so a broken row can be found. The delays alone don't decide the flow:
// families 1 and 9 expect the same {11, 0, 1} but Flow8 and Flow32. Families 15 and -1 expect
// all-zero delays and no flow.
TEST(ProgrammingJob, SpeedValuesAndFlowPerFamily) {
  const SpeedCase cases[] = {
      {0, {17, 0, 1}, DeviceFlowKind::Flow8},   {3, {17, 0, 1}, DeviceFlowKind::Flow8},
      {12, {17, 0, 1}, DeviceFlowKind::Flow8},  {1, {11, 0, 1}, DeviceFlowKind::Flow8},
      {8, {11, 0, 1}, DeviceFlowKind::Flow8},   {9, {11, 0, 1}, DeviceFlowKind::Flow32},
      {11, {11, 0, 1}, DeviceFlowKind::Flow32}, {2, {30, 0, 1}, DeviceFlowKind::Flow8},
      {5, {30, 0, 1}, DeviceFlowKind::Flow8},   {6, {38, 0, 1}, DeviceFlowKind::Flow8},
      {13, {11, 0, 8}, DeviceFlowKind::Flow32}, {14, {11, 0, 8}, DeviceFlowKind::Flow32},
      {15, {0, 0, 0}, DeviceFlowKind::None},    {-1, {0, 0, 0}, DeviceFlowKind::None},
  };
  for (const SpeedCase& c : cases) {
    ProgrammingJob job;
    SetJobFamily(job, c.family);
    EXPECT_EQ(job.familyCode, c.family);
    EXPECT_EQ(job.eraseStepDelayMs, c.speed.eraseStepDelayMs) << "family " << c.family;
    EXPECT_EQ(job.writeDelayMs, c.speed.writeDelayMs) << "family " << c.family;
    EXPECT_EQ(job.progressDelayMs, c.speed.progressDelayMs) << "family " << c.family;
    EXPECT_EQ(DeviceFlowForFamily(c.family), c.flow) << "family " << c.family;
  }
}

// The image and device versions are each packed into one word. An empty expected means
// ChooseSequence8 must reject the pair.
struct RuleCase {
  int family;
  uint32_t image;   // F0 lowest
  uint32_t device;  // D0 lowest
  std::optional<SequenceId> expected;
};

// Builds the word low byte first; << binds tighter than |, so V(0, 1, 0, 1) is 0x100 | 0x01000000
// = 0x01000100.
uint32_t V(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} | uint32_t{b1} << 8 | uint32_t{b2} << 16 | uint32_t{b3} << 24;
}

// Most rows come in pairs: an accepted case next to a close one that is rejected. For example,
// family 1 with image V(0, 0, 0, 9) is accepted on a device whose top byte is 0 and rejected when
// it is 1.
TEST(FamilyRules, AcceptedCasesAndTheirSequences) {
  const RuleCase cases[] = {
      {0, V(0, 1, 0, 1), V(0, 1, 0, 1), SequenceId::XtalCheck},
      {0, V(0, 1, 0, 0), V(0, 1, 0, 1), std::nullopt},
      {0, V(0, 0, 0, 7), V(0, 1, 3, 0), SequenceId::XtalCheck},  // unversioned image
      {0, V(0, 0, 0, 7), V(0, 1, 3, 1), std::nullopt},
      {1, V(0, 0, 0, 9), V(0, 2, 5, 0), SequenceId::BasicEnc},
      {1, V(0, 0, 0, 9), V(0, 2, 5, 1), std::nullopt},
      {1, V(0, 2, 5, 0), V(0, 2, 5, 0), SequenceId::BasicEnc},
      {1, V(0, 2, 5, 1), V(0, 2, 5, 1), SequenceId::Basic},
      {2, V(0, 3, 0, 0), V(0, 3, 0, 0), SequenceId::XtalCheck},
      {2, V(0, 0, 0, 0), V(0, 3, 0, 0), std::nullopt},  // no unversioned case
      {5, V(0, 6, 1, 0), V(0, 6, 1, 0), SequenceId::XtalCheck},
      {3, V(0, 0, 0, 0), V(0, 4, 0, 0), SequenceId::XtalCheck},
      {3, V(0, 4, 0, 1), V(0, 4, 0, 1), std::nullopt},
      {4, V(0, 5, 0, 0), V(0, 5, 0, 0), SequenceId::Basic},
      {4, V(0, 0, 0, 0), V(0, 5, 0, 0), SequenceId::BasicEnc},
      {7, V(0, 0, 0, 0), V(0, 8, 0, 0), SequenceId::BasicEnc},
      {7, V(0, 8, 1, 0), V(0, 8, 0, 0), std::nullopt},
      {6, V(0, 7, 0, 0), V(0, 7, 0, 0), SequenceId::Polled},
      {6, V(0, 0, 0, 0), V(0, 7, 0, 0), std::nullopt},
      {8, V(0, 9, 0x44, 0x55), V(0, 9, 0, 0), SequenceId::NoOption},
      {8, V(0, 9, 0x12, 0x34), V(0, 9, 0, 1), SequenceId::OptionPages},
      {8, V(0, 8, 0, 1), V(0, 9, 0, 1), std::nullopt},
      {12, V(0, 10, 3, 3), V(0, 10, 0, 0), SequenceId::OptionPages64},
      {12, V(0, 10, 0, 1), V(0, 10, 0, 1), std::nullopt},
      {9, V(0x20, 1, 0, 3), V(0x20, 1, 0, 3), std::nullopt},  // not an 8-bit family
  };
  for (const RuleCase& c : cases) {
    // d3 is the device word's highest byte, which ChooseSequence8 takes apart from the comparison.
    // For example, V(0, 2, 5, 1) gives d3 = 1, and that alone picks Basic over BasicEnc for family
    // 1.
    const uint8_t d3 = static_cast<uint8_t>(c.device >> 24);
    // std::hex stays set on the stream, so both the image and the device words print in hex.
    EXPECT_EQ(ChooseSequence8(c.family, CompareVersions(c.image, c.device), d3), c.expected)
        << "family " << c.family << " image " << std::hex << c.image << " device " << c.device;
  }
}

// The same level can map to different words by family. Level 0 expects 0xFFFF for family 9 but
// 0x0000 for 13 and 14. Levels 3 and 7 both expect 0x55AA.
TEST(SecurityWord, PerLevelAndFamily) {
  EXPECT_EQ(SecurityWordForLevel(0, 9), 0xFFFF);
  EXPECT_EQ(SecurityWordForLevel(0, 13), 0x0000);
  EXPECT_EQ(SecurityWordForLevel(0, 14), 0x0000);
  EXPECT_EQ(SecurityWordForLevel(1, 10), 0x5A5A);
  EXPECT_EQ(SecurityWordForLevel(2, 13), 0xA5A5);
  EXPECT_EQ(SecurityWordForLevel(3, 11), 0x55AA);
  EXPECT_EQ(SecurityWordForLevel(7, 14), 0x55AA);
}

TEST(OptionPage, FixedPartIsTheCompiledDataFile) {
  const auto& fixed = OptionPageFixedContent();
  ASSERT_EQ(fixed.size(), 0x1F0u);
  // A run's page starts from it.
  const RunContext run;
  // std::equal reads only the first 0x1F0 bytes of optionPage, so anything after the fixed part is
  // left unchecked here.
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), run.optionPage.begin()));
  // Our placeholder carries a USB device descriptor announcing 0C45:7800.
  const uint8_t ids[] = {0x45, 0x0C, 0x00, 0x78};
  // USB descriptors store 16-bit fields low byte first, which is why each ID is searched for with
  // its bytes swapped.
  EXPECT_NE(std::search(fixed.begin(), fixed.end(), std::begin(ids), std::end(ids)), fixed.end());
}

}  // namespace
}  // namespace zisp
