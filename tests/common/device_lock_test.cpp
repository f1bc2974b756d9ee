// Device locks: two holders of one location exclude each other (separate
// descriptors in one process, and a child process), the second learns who
// holds it, and the lock ends with its holder, crash included.
#include "common/device_lock.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zisp {
namespace {

namespace fs = std::filesystem;

class DeviceLockTest : public ::testing::Test {
 protected:
  size_t lockFiles() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  zisp::test::TempFolder dir_;
  const std::string root_ = dir_.str();
  const std::string folder_ = root_ + "/locks";
};

TEST_F(DeviceLockTest, SecondHolderIsRefusedAndToldWhoHoldsIt) {
  ASSERT_FALSE(root_.empty());
  auto window = makeDeviceLocksIn(folder_, "zantrel-isp");
  auto cli = makeDeviceLocksIn(folder_, "zantrel-isp-cli");

  LockAttempt first = window->tryLock("usb-0000:00:14.0-1.2/input0");
  ASSERT_TRUE(first.lock) << first.error;
  struct stat st {};
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  LockAttempt second = cli->tryLock("usb-0000:00:14.0-1.2/input0");
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.busy);
  EXPECT_TRUE(second.error.empty()) << second.error;
  EXPECT_EQ(second.holder.program, "zantrel-isp");
  EXPECT_EQ(second.holder.pid, static_cast<long>(getpid()));
  EXPECT_EQ(DescribeLockHolder(second.holder), "zantrel-isp (pid " + std::to_string(getpid()) + ")");

  // Another port is another lock.
  LockAttempt other = cli->tryLock("usb-0000:00:14.0-1.3/input0");
  EXPECT_TRUE(other.lock) << other.error;

  // Released with its holder; the file goes with it.
  first.lock.reset();
  LockAttempt again = cli->tryLock("usb-0000:00:14.0-1.2/input0");
  EXPECT_TRUE(again.lock) << again.error;
  again.lock.reset();
  other.lock.reset();
  EXPECT_EQ(lockFiles(), 0u);
}

TEST_F(DeviceLockTest, LocationTextCannotSteerTheLockFile) {
  ASSERT_FALSE(root_.empty());
  auto locks = makeDeviceLocksIn(folder_, "t");
  LockAttempt a = locks->tryLock("../../etc/passwd");
  ASSERT_TRUE(a.lock) << a.error;
  size_t inside = 0;
  for (const auto& e : fs::directory_iterator(folder_)) {
    ++inside;
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.rfind("dev-", 0), 0u) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_EQ(inside, 1u);
  EXPECT_FALSE(fs::exists(root_ + "/etc"));
  EXPECT_FALSE(locks->tryLock("").lock);
}

// The folder must be this user's alone: one that others may write to, or a
// link to elsewhere, is refused rather than used.
TEST_F(DeviceLockTest, FolderOpenToOthersOrALinkIsRefused) {
  ASSERT_FALSE(root_.empty());
  ASSERT_EQ(mkdir(folder_.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  LockAttempt open = makeDeviceLocksIn(folder_, "t")->tryLock("x");
  EXPECT_FALSE(open.lock);
  EXPECT_FALSE(open.busy);
  EXPECT_NE(open.error.find("not private"), std::string::npos) << open.error;

  const std::string link = root_ + "/link";
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
  LockAttempt viaLink = makeDeviceLocksIn(link, "t")->tryLock("x");
  EXPECT_FALSE(viaLink.lock);
  EXPECT_FALSE(viaLink.error.empty());

  EXPECT_FALSE(makeDeviceLocksIn("relative/folder", "t")->tryLock("x").lock);
}

// A holder in another process: busy while it lives, free once it was killed
// without any chance to clean up.
TEST_F(DeviceLockTest, LockOfAKilledProcessIsFree) {
  ASSERT_FALSE(root_.empty());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LockAttempt held = makeDeviceLocksIn(folder_, "holder")->tryLock("vbus:/tmp/bus#sim-0");
    const char c = held.lock ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();  // until killed
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  auto locks = makeDeviceLocksIn(folder_, "second");
  LockAttempt busy = locks->tryLock("vbus:/tmp/bus#sim-0");
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.holder.program, "holder");
  EXPECT_EQ(busy.holder.pid, static_cast<long>(child));

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  LockAttempt after = locks->tryLock("vbus:/tmp/bus#sim-0");
  EXPECT_TRUE(after.lock) << after.error;
}

TEST(DeviceLockHolder, NamelessHolderIsAnotherProgram) {
  EXPECT_EQ(DescribeLockHolder({}), "another program");
  EXPECT_EQ(DescribeLockHolder({"zantrel-isp-cli", 1234}), "zantrel-isp-cli (pid 1234)");
}

}  // namespace
}  // namespace zisp
