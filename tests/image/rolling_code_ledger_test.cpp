// Rolling values under load: lanes that take and settle values at the same
// time on several threads, a stop after a unit that got no data, and the
// advance of a one-at-a-time run racing another.
#include "image/rolling_code_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "common/ini_profile.h"
#include "support/temp_folder.h"

using namespace zisp;
namespace fs = std::filesystem;
using zisp::test::TempFolder;

namespace {

constexpr int kFamily8Bit = 0;
constexpr int kFamily32Bit = 9;

fs::path Settings(const TempFolder& dir, int wordLength, const std::string& count, const std::string& step) {
  return dir.write("fw.INI", "[Rolling Code]\r\nAddress=0x10\r\nWord_Length=" + std::to_string(wordLength) +
                                 "\r\nCount=" + count + "\r\nStep=" + step + "\r\n");
}

uint64_t Count(const fs::path& ini, int digits) {
  return RollingNumber(GetProfileString(ini, kRollingSection, "Count"), digits);
}

TEST(RollingCodeLedger, LanesTakingAtOnceNeverShareAValueAndLeaveNoGap) {
  TempFolder dir;
  const fs::path ini = Settings(dir, 2, "00001000", "2");
  constexpr int kLanes = 8, kUnitsPerLane = 16;
  std::vector<std::vector<uint64_t>> used(kLanes);
  {
    RollingCodeLedger ledger(ini, kFamily8Bit);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        for (int unit = 0; unit < kUnitsPerLane; ++unit) {
          std::string why;
          const auto taken = ledger.take(&why);
          ASSERT_TRUE(taken) << why;
          ASSERT_EQ(taken->value.size(), 8u);
          // Every third unit fails before its data (a wrong password), and
          // each lane's last unit gets data, so every value given back is
          // taken again.
          const bool received = unit % 3 != 1;
          if (received) used[static_cast<size_t>(lane)].push_back(RollingNumber(taken->value, 8));
          ledger.settle(taken->value, received);
        }
      });
    }
    for (auto& t : lanes) t.join();
    EXPECT_TRUE(ledger.close().empty());
  }
  std::vector<uint64_t> all;
  for (const auto& lane : used) all.insert(all.end(), lane.begin(), lane.end());
  std::sort(all.begin(), all.end());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value went to two units";
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 0x1000u + 2 * i) << "gap before unit " << i;
  EXPECT_EQ(Count(ini, 8), 0x1000u + 2 * all.size());
}

TEST(RollingCodeLedger, AValueIsGoneFromTheFileBeforeTheUnitHasIt) {
  TempFolder dir;
  const fs::path ini = Settings(dir, 2, "0000ffff", "1");
  RollingCodeLedger ledger(ini, kFamily32Bit);  // 8 digits per word: 16 digits
  const auto first = ledger.take(nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, "000000000000ffff");
  EXPECT_EQ(first->address, 0x10);
  // A program killed now, and started again, takes the next value.
  RollingCodeLedger restarted(ini, kFamily32Bit);
  const auto second = restarted.take(nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, "0000000000010000");
  restarted.settle(second->value, true);

  // A unit that got no data gives its value back to the next unit.
  ledger.settle(first->value, false);
  const auto third = ledger.take(nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->value, first->value);
  EXPECT_EQ(Count(ini, 16), 0x10001u);
}

TEST(RollingCodeLedger, CloseSetsTheCountBackOverValuesNobodyUsed) {
  TempFolder dir;
  const fs::path ini = Settings(dir, 1, "0010", "1");
  RollingCodeLedger ledger(ini, kFamily8Bit);
  auto a = ledger.take(nullptr), b = ledger.take(nullptr), c = ledger.take(nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(Count(ini, 4), 0x13u);
  // a failed before its data while b and c were running; c failed too.
  ledger.settle(a->value, false);
  ledger.settle(b->value, true);
  ledger.settle(c->value, false);
  EXPECT_EQ(ledger.close(), std::vector<std::string>{"0010"}) << "below a used value: a gap that stays";
  EXPECT_EQ(GetProfileString(ini, kRollingSection, "Count"), "0012");

  // Settings that cannot be used stop the unit before it runs.
  const fs::path bad = Settings(dir, 5, "0010", "1");
  RollingCodeLedger refused(bad, kFamily8Bit);
  std::string why;
  EXPECT_FALSE(refused.take(&why));
  EXPECT_NE(why.find("Word_Length 5, 1 to 4"), std::string::npos) << why;
}

TEST(RollingCodeAdvance, RunsEndingAtOnceEachAdvanceOnce) {
  TempFolder dir;
  const fs::path ini = Settings(dir, 2, "00000000", "1");
  std::vector<std::thread> runs;
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back([&] {
      for (int k = 0; k < 10; ++k) EXPECT_TRUE(AdvanceRollingCode(ini, kFamily8Bit));
    });
  }
  for (auto& t : runs) t.join();
  EXPECT_EQ(Count(ini, 8), 80u);
}

}  // namespace
