// The operating-system seam, tested through its own interface: what every
// implementation must do. Checks that need the Linux calls themselves (timer
// slack, resource limits) are in os_linux_test.cpp.
#include "common/os.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace zisp::os {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

// Sets an environment variable for a scope (nullptr: unset) and restores it.
class ScopedEnv {
 public:
  // The old value is saved before the change so the destructor can put it back. A null value
  // unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable when it did not exist before the constructor
  // ran.
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// symlink_status reads a link's own mode, not its target's, so a link is never taken for the file
// it points to. Masking keeps only the permission bits.
fs::perms permsOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

// Sorted so that comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Atomic replace ---------------------------------------------------------

TEST(ReplaceFileAtomically, AReaderSeesTheOldOrTheNewContentNeverAMix) {
  TempFolder dir;
  const fs::path file = dir / "Profile.INI";
  // Big enough that a write in place would be seen half done.
  const std::string a(256 * 1024, 'a'), b(192 * 1024, 'b');
  writeFile(file, a);

  // The reader thread reads the whole file again and again while the main thread replaces it. Any
  // read equal to neither content counts as mixed.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, mixed{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = readFile(file);
      if (seen != a && seen != b) ++mixed;
      ++reads;
    }
  });
  // Odd passes write a and even passes write b. The last pass, i = 19, writes a, which is why the
  // file must end holding a.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ReplaceFileAtomically(file, i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  EXPECT_EQ(readFile(file), a);
  // No temporary file stays behind.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"Profile.INI"});
}

TEST(ReplaceFileAtomically, KeepsTheFilesPermissionsAndWritesThroughALink) {
  TempFolder dir;
  const fs::path file = dir / "Profile.INI";
  ASSERT_TRUE(ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(readFile(file), "new");
  // A file that did not exist is expected to come out with mode 0644.
  EXPECT_EQ(permsOf(file), fs::perms(0644));

  fs::permissions(file, fs::perms(0600));
  ASSERT_TRUE(ReplaceFileAtomically(file, "[S]\nA=1\n"));
  // Replacing a file keeps its 0600 mode instead of giving it the mode of a new file.
  EXPECT_EQ(permsOf(file), fs::perms(0600));

  const fs::path link = dir / "link.INI";
  fs::create_symlink(file, link);
  // Writing through a link leaves the link in place and puts the content in its target.
  ASSERT_TRUE(ReplaceFileAtomically(link, "[S]\nA=2\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(file), "[S]\nA=2\n");

  EXPECT_FALSE(ReplaceFileAtomically(dir / "no" / "such.INI", "x"));
}

// ---- Output files -----------------------------------------------------------

TEST(OutputFile, SharedAppendAddsToTheEndForEveryWriter) {
  TempFolder dir;
  const fs::path file = dir / "units.jsonl";
  writeFile(file, "cut short");
  // Two handles on one file. lastByte reports the file's current last byte: 't' from "cut short"
  // at first, then '\n' from the other handle's line. So each write lands at the end, whatever the
  // other writer added.
  auto first = OpenOutputFile(file, OutputMode::SharedAppend);
  auto second = OpenOutputFile(file, OutputMode::SharedAppend);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->lastByte(), 't');
  ASSERT_TRUE(first->write("\none\n"));
  EXPECT_EQ(second->lastByte(), '\n');  // sees the other writer's line
  ASSERT_TRUE(second->write("two\n"));
  ASSERT_TRUE(first->write("three\n"));
  EXPECT_TRUE(first->sync());
  EXPECT_EQ(readFile(file), "cut short\none\ntwo\nthree\n");

  auto empty = OpenOutputFile(dir / "new.jsonl", OutputMode::SharedAppend);
  ASSERT_TRUE(empty);
  // A new, empty file has no last byte.
  EXPECT_EQ(empty->lastByte(), std::nullopt);
}

TEST(OutputFile, PrivateFreshEmptiesTheFileClosesItToOthersAndRefusesALink) {
  TempFolder dir;
  const fs::path file = dir / "link.jsonl";
  writeFile(file, "an older recording");
  fs::permissions(file, fs::perms(0644));
  // PrivateFresh drops the old content and narrows a 0644 file to 0600.
  auto out = OpenOutputFile(file, OutputMode::PrivateFresh);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write("header\n"));
  EXPECT_EQ(readFile(file), "header\n");
  EXPECT_EQ(permsOf(file), fs::perms(0600));

  writeFile(dir / "precious", "keep");
  fs::create_symlink(dir / "precious", dir / "planted");
  std::string why;
  // PrivateFresh refuses a link and gives a reason; the link's target keeps its content.
  EXPECT_EQ(OpenOutputFile(dir / "planted", OutputMode::PrivateFresh, &why), nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(readFile(dir / "precious"), "keep");

  why.clear();
  EXPECT_EQ(OpenOutputFile(dir / "no" / "such", OutputMode::SharedAppend, &why), nullptr);
  EXPECT_FALSE(why.empty());
}

// ---- Private folders and their lock ------------------------------------------

TEST(PrivateFolder, MadeForThisUserOnlyAndOnlyARealPrivateFolderCounts) {
  TempFolder dir;
  // MakePrivateFolder creates the folder with mode 0700. It succeeds again when the folder already
  // exists, but fails when the parent is missing.
  ASSERT_TRUE(MakePrivateFolder(dir / "T"));
  EXPECT_EQ(permsOf(dir / "T"), fs::perms(0700));
  EXPECT_TRUE(IsPrivateFolder(dir / "T"));
  EXPECT_TRUE(MakePrivateFolder(dir / "T"));  // already there
  EXPECT_FALSE(MakePrivateFolder(dir / "missing" / "T"));

  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  fs::create_directory_symlink(dir / "T", dir / "link");
  writeFile(dir / "file", "x");
  // Each of these fails for a different reason: a folder that others may read, a link to a private
  // folder, a plain file, and a path that does not exist.
  for (const char* name : {"open", "link", "file", "missing"})
    EXPECT_FALSE(IsPrivateFolder(dir / name)) << name;

  // Two calls with the same prefix give two distinct private folders in the parent, each named
  // with that prefix.
  const auto one = MakeUniqueFolder(dir / "T", "instance-");
  const auto two = MakeUniqueFolder(dir / "T", "instance-");
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->parent_path(), dir / "T");
  EXPECT_EQ(one->filename().string().rfind("instance-", 0), 0u);
  EXPECT_TRUE(IsPrivateFolder(*one));
  EXPECT_FALSE(MakeUniqueFolder(dir / "missing", "instance-"));
}

TEST(FolderLock, OneHolderAtATimeUntilItLetsGo) {
  TempFolder dir;
  ASSERT_TRUE(MakePrivateFolder(dir / "T"));
  // While one handle holds the lock, a second attempt gets nullptr. Releasing the handle lets the
  // next attempt succeed.
  auto held = TryLockFolder(dir / "T");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(TryLockFolder(dir / "T"), nullptr);
  EXPECT_TRUE(fs::is_empty(dir / "T"));  // no lock file in it
  held.reset();
  EXPECT_NE(TryLockFolder(dir / "T"), nullptr);

  fs::create_directory_symlink(dir / "T", dir / "link");
  writeFile(dir / "file", "x");
  // The lock is refused for a link to the folder, for a plain file and for a missing path.
  for (const char* name : {"link", "file", "missing"}) EXPECT_EQ(TryLockFolder(dir / name), nullptr) << name;
}

TEST(UserRuntimeFolder, TheSessionsPrivateFolderElseTheTemporaryFolderWithTheUsersId) {
  TempFolder dir;
  ASSERT_TRUE(MakePrivateFolder(dir / "run"));
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0777));
  {
    // With a private runtime folder, the result is the program's name inside it.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string().c_str());
    EXPECT_EQ(UserRuntimeFolder("zantrel-isp"), dir / "run" / "zantrel-isp");
  }
  // A runtime folder open to others is not used, nor a relative one, nor none.
  const std::string shared = (dir / "shared").string();
  // Each case here falls back to TMPDIR: a runtime folder open to everyone (0777), a relative
  // path, an empty value and an unset variable. The fallback is named with the program's name, a
  // dash and something more.
  for (const char* runtime : {shared.c_str(), "relative", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tmp("TMPDIR", (dir / "tmp").string().c_str());
    const fs::path folder = UserRuntimeFolder("zantrel-isp");
    EXPECT_EQ(folder.parent_path(), dir / "tmp") << (runtime ? runtime : "(unset)");
    EXPECT_EQ(folder.filename().string().rfind("zantrel-isp-", 0), 0u) << folder;
    EXPECT_GT(folder.filename().string().size(), std::string("zantrel-isp-").size());
  }
}

// ---- Confined extraction ------------------------------------------------------

TEST(CreateFileBelow, WritesBelowTheFolderMakingPrivateFoldersOnTheWay) {
  TempFolder dir;
  fs::create_directory(dir / "dest");
  const std::vector<std::string> parts{"Settings", "Image", "Exit.bmp"};
  // The parts are joined below dest. Folders made on the way get mode 0700 and the file gets 0600.
  // The modified time set before finish is checked to the whole second.
  auto file = CreateFileBelow(dir / "dest", parts);
  ASSERT_NE(file, nullptr);
  const std::string data = "BM-data";
  ASSERT_TRUE(file->write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  ASSERT_TRUE(file->setModifiedTime(1'500'000'000));
  ASSERT_TRUE(file->finish());
  const fs::path made = dir / "dest/Settings/Image/Exit.bmp";
  EXPECT_EQ(readFile(made), data);
  EXPECT_EQ(permsOf(made), fs::perms(0600));
  EXPECT_EQ(permsOf(dir / "dest/Settings"), fs::perms(0700));
  EXPECT_EQ(
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(fs::last_write_time(made)))
          .time_since_epoch()
          .count(),
      1'500'000'000);

  // A discarded file leaves nothing.
  auto partial = CreateFileBelow(dir / "dest", std::vector<std::string>{"Settings", "half.ini"});
  ASSERT_NE(partial, nullptr);
  // discard leaves no file behind.
  partial->discard();
  EXPECT_FALSE(fs::exists(dir / "dest/Settings/half.ini"));
}

TEST(CreateFileBelow, NothingLeavesTheFolderNeitherByNameNorThroughALink) {
  TempFolder dir;
  fs::create_directories(dir / "dest");
  fs::create_directories(dir / "outside");
  writeFile(dir / "outside/target.txt", "precious");
  fs::create_directory_symlink(dir / "outside", dir / "dest/Settings");
  fs::create_symlink(dir / "outside/target.txt", dir / "dest/target.txt");

  // Each case is refused with a reason. An empty list, a part that is "." or "..", an empty part
  // and a part holding a separator are refused by name. The last two cases pass through a link
  // planted inside dest.
  const std::vector<std::vector<std::string>> refused{
      {},                          // no name at all
      {"..", "outside", "x.txt"},  // climbs out
      {"."},
      {"a", ""},
      {"a/../../x.txt"},           // a separator inside a part
      {"Settings", "target.txt"},  // a planted folder link
      {"target.txt"},              // a planted file link
  };
  for (const auto& parts : refused) {
    std::string why;
    EXPECT_EQ(CreateFileBelow(dir / "dest", parts, &why), nullptr) << ::testing::PrintToString(parts);
    EXPECT_FALSE(why.empty());
  }
  // After every refusal, the outside file and folder are unchanged and nothing was written above
  // dest.
  EXPECT_EQ(readFile(dir / "outside/target.txt"), "precious");
  EXPECT_EQ(namesIn(dir / "outside"), std::vector<std::string>{"target.txt"});
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// ---- The running program -------------------------------------------------------

TEST(OwnProgram, OpensTheRunningProgramsFileAndNamesWhereItLies) {
  // The location must end in the test program's own name. OwnProgramFile is opened at its end, so
  // tellg gives its size, which must match the size of the file at that location.
  const auto location = OwnProgramLocation();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->filename(), "common_tests");
  std::ifstream self(OwnProgramFile(), std::ios::binary | std::ios::ate);
  ASSERT_TRUE(self);
  EXPECT_EQ(static_cast<uintmax_t>(self.tellg()), fs::file_size(*location));
}

}  // namespace
}  // namespace zisp::os
