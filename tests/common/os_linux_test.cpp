// The Linux implementation of the operating-system seam: what only the Linux
// calls can show (a write the system cuts short, timer slack, thread
// priority limits).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/os.h"
#include "support/temp_folder.h"

namespace zisp::os {
namespace {

namespace fs = std::filesystem;

// Lowers a resource limit for a scope and restores it.
class ScopedLimit {
 public:
  ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    if (lowered.rlim_max != RLIM_INFINITY && lowered.rlim_max < soft) lowered.rlim_max = soft;
    set_ = ::setrlimit(resource_, &lowered) == 0;
  }
  ~ScopedLimit() { ::setrlimit(resource_, &old_); }
  bool set() const { return set_; }

 private:
  int resource_;
  rlimit old_{};
  bool set_ = false;
};

TEST(ReplaceFileAtomicallyOnLinux, AWriteTheSystemCutsShortLeavesTheOldFileWhole) {
  const zisp::test::TempFolder folder;
  const fs::path dir = folder.path();
  const fs::path file = dir / "RollingCode.INI";
  const std::string old = "[Rolling Code]\nCount=0001\n";
  std::ofstream(file, std::ios::binary) << old;
  {
    // Files may not grow past 4 KiB: the 64 KiB of the new content fail
    // part way through, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    ScopedLimit small(RLIMIT_FSIZE, 4096);
    ASSERT_TRUE(small.set());
    EXPECT_FALSE(ReplaceFileAtomically(file, std::string(64 * 1024, 'n')));
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), old);
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u) << "the temporary file stayed";
}

TEST(ThreadsOnLinux, TimerSlackIsTightenedForTheCallingThreadOnly) {
  unsigned long before = 0, after = 0, other = 0;
  std::thread([&] {
    before = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    TightenTimerSlack();
    after = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
  }).join();
  std::thread([&] { other = static_cast<unsigned long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); }).join();
  EXPECT_GT(before, 1u);  // the default is 50 microseconds
  EXPECT_EQ(after, 1u);
  EXPECT_EQ(other, before);
}

TEST(ThreadsOnLinux, PriorityRisesAsFarAsTheNiceLimitAllowsAndNoFurther) {
  // No real-time priority granted, so the nice limit decides.
  ScopedLimit noRealTime(RLIMIT_RTPRIO, 0);
  ASSERT_TRUE(noRealTime.set());
  auto raiseOnThread = [](bool& raised, int& niceValue) {
    std::thread([&] {
      raised = RaiseThreadPriority();
      niceValue = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    }).join();
  };
  {
    // A limit of 0 grants nothing, even to a process that could take more.
    ScopedLimit nice(RLIMIT_NICE, 0);
    ASSERT_TRUE(nice.set());
    bool raised = true;
    int niceValue = 0;
    raiseOnThread(raised, niceValue);
    EXPECT_FALSE(raised);
    EXPECT_EQ(niceValue, ::getpriority(PRIO_PROCESS, 0));
  }
  ScopedLimit nice(RLIMIT_NICE, 25);  // nice values down to 20 - 25 = -5
  if (!nice.set()) GTEST_SKIP() << "the nice limit cannot be raised here; only the refusal was checked";
  bool raised = false;
  int niceValue = 0;
  raiseOnThread(raised, niceValue);
  EXPECT_TRUE(raised);
  EXPECT_EQ(niceValue, -5);
}

}  // namespace
}  // namespace zisp::os
