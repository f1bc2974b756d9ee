#include "package/package_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::WriteBytes;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PackageTempFolder, MakesAPrivateFolderAndRefusesOneThatIsNot) {
  ScratchFolder dir;
  PackageTempFolder temp;
  ASSERT_TRUE(temp.Acquire(dir / "T"));
  EXPECT_EQ(temp.folder(), dir / "T");
  EXPECT_EQ(ModeOf(dir / "T"), 0700u);
  EXPECT_EQ(temp.SettingsZip(), dir / "T/SettingFiles.zip");
  EXPECT_EQ(temp.SettingFiles(), dir / "T/SettingFiles");
  temp.Release();
  EXPECT_FALSE(temp.acquired());
  EXPECT_TRUE(fs::is_directory(dir / "T"));  // the first instance's folder stays
  EXPECT_TRUE(fs::is_empty(dir / "T"));      // with nothing of the lock in it

  // Open to others, a link planted in its place, a plain file: never used.
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  fs::create_directory(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  WriteBytes(dir / "file", "x");
  for (const char* name : {"open", "link", "file"}) {
    EXPECT_FALSE(temp.Acquire(dir / name)) << name;
    EXPECT_FALSE(temp.acquired()) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(PackageTempFolder, ASecondInstanceWorksInAFolderOfItsOwn) {
  ScratchFolder dir;
  PackageTempFolder first, second;
  ASSERT_TRUE(first.Acquire(dir / "T"));
  ASSERT_TRUE(second.Acquire(dir / "T"));
  EXPECT_FALSE(first.secondInstance());
  EXPECT_TRUE(second.secondInstance());
  EXPECT_NE(second.folder(), first.folder());
  EXPECT_EQ(second.folder().parent_path(), dir / "T");
  EXPECT_EQ(ModeOf(second.folder()), 0700u);

  // A third instance while both run: yet another folder; the running second
  // one is not swept away.
  PackageTempFolder third;
  ASSERT_TRUE(third.Acquire(dir / "T"));
  EXPECT_NE(third.folder(), second.folder());
  EXPECT_TRUE(fs::is_directory(second.folder()));

  const fs::path secondFolder = second.folder();
  WriteBytes(secondFolder / "SettingFiles.zip", "z");
  second.Release();
  EXPECT_FALSE(fs::exists(secondFolder));

  // The folder of a second instance that ended without cleaning up goes
  // when the next first instance starts.
  const fs::path thirdFolder = third.folder();
  first.Release();
  third.Release();
  fs::create_directories(thirdFolder / "SettingFiles");  // as a crash would leave it
  PackageTempFolder next;
  ASSERT_TRUE(next.Acquire(dir / "T"));
  EXPECT_FALSE(next.secondInstance());
  EXPECT_FALSE(fs::exists(thirdFolder));
}

TEST(FindPathIgnoringCase, MatchesEachPartRegardlessOfLetterCase) {
  ScratchFolder dir;
  WriteBytes(dir / "Settings/Image/start.bmp", "s");
  WriteBytes(dir / "Settings/Image/Start_Mo.bmp", "m");
  WriteBytes(dir / "Settings/FWFiles/fw.HEX", "h");

  EXPECT_EQ(FindPathIgnoringCase(dir.path(), "Settings/Image/Start.bmp"), dir / "Settings/Image/start.bmp");
  EXPECT_EQ(FindPathIgnoringCase(dir.path(), "settings\\IMAGE\\start_mo.BMP"),
            dir / "Settings/Image/Start_Mo.bmp");
  EXPECT_EQ(FindPathIgnoringCase(dir.path(), "Settings/FWFiles/FW.hex"), dir / "Settings/FWFiles/fw.HEX");
  EXPECT_FALSE(FindPathIgnoringCase(dir.path(), "Settings/Image/Exit.bmp"));
  EXPECT_FALSE(FindPathIgnoringCase(dir.path(), "Settings/../Settings/Image/start.bmp"));
  EXPECT_FALSE(FindPathIgnoringCase(dir.path(), "/etc/passwd"));
  EXPECT_FALSE(FindPathIgnoringCase(dir.path(), ""));

  // With names differing only in case, the exact one wins.
  WriteBytes(dir / "Settings/Image/Start.bmp", "S");
  EXPECT_EQ(FindPathIgnoringCase(dir.path(), "Settings/Image/Start.bmp"), dir / "Settings/Image/Start.bmp");
}

}  // namespace
}  // namespace zisp
