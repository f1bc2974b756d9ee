/*
 * Builds small archives with ZipWriter inside a fresh scratch folder, unpacks them with CUnzipper
 * and compares the resulting tree or file bytes with what each case expects. MakeZip turns a list
 * of Entry values into an archive and returns its path, so it can be passed straight to the
 * CUnzipper constructor. TreeOf turns an extraction into a sorted list of relative names, which
 * makes whole trees comparable with one EXPECT_EQ. The cases cover both name separators, empty and
 * unreadable archives, names that try to leave the destination, planted symbolic links, CRC
 * damage, entry times and a byte limit, then the standalone folder and time helpers.
 */
#include "package/unzipper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "pack/zip_writer.h"
#include "package/package_files.h"
#include "test_files.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;
using pack::DosDateTime;
using pack::ZipWriter;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// One archive entry to write. A dosDateTime of 0 is handed to the writer unchanged. stored=true
// passes the data to AddFile with the flag the CRC test relies on to find the payload bytes
// unchanged inside the archive file.
struct Entry {
  std::string name;
  std::string data;  // ignored for names ending with a separator
  uint32_t dosDateTime = 0;
  bool stored = false;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return a value. A writer failure is
// recorded, but the path is still returned and the test goes on with whatever file was written.
fs::path MakeZip(const fs::path& path, const std::vector<Entry>& entries) {
  ZipWriter zip;
  EXPECT_TRUE(zip.Open(path));
  for (const Entry& e : entries) {
    // A trailing '/' or '\\' marks a folder entry, and its data is dropped. An empty name goes to
    // AddFile like any other file name.
    const bool folder = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    EXPECT_TRUE(folder ? zip.AddFolder(e.name, e.dosDateTime)
                       : zip.AddFile(e.name, e.data, e.dosDateTime, e.stored));
  }
  EXPECT_TRUE(zip.Close());
  return path;
}

// generic_string gives '/' separators on every platform, and folders get a trailing "/". The list
// is sorted so that results do not depend on directory iteration order. For example,
// dir/A/Settings/Image becomes "Settings/Image/".
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class UnzipperTest : public ::testing::Test {
 protected:
  // A new scratch folder for each test, so paths such as dir / "A" never see files left by another
  // test.
  ScratchFolder dir;
};

TEST_F(UnzipperTest, BackslashAndSlashNamesUnpackIntoTheSameTree) {
  const auto slash =
      MakeZip(dir / "slash.zip", {{"Settings/UISettings.ini", "a"}, {"Settings/Image/Exit.bmp", "bb"}});
  const auto back =
      MakeZip(dir / "back.zip", {{"Settings\\UISettings.ini", "a"}, {"Settings\\Image\\Exit.bmp", "bb"}});
  CUnzipper a(slash), b(back);
  ASSERT_TRUE(a.ExtractAll(dir / "A"));
  ASSERT_TRUE(b.ExtractAll(dir / "B"));
  // The folder names appear although neither archive has folder entries, so extraction makes
  // intermediate folders from the file names.
  const std::vector<std::string> expected = {"Settings/", "Settings/Image/", "Settings/Image/Exit.bmp",
                                             "Settings/UISettings.ini"};
  EXPECT_EQ(TreeOf(dir / "A"), expected);
  EXPECT_EQ(TreeOf(dir / "B"), expected);
  EXPECT_EQ(ReadBytes(dir / "B/Settings/Image/Exit.bmp"), "bb");

  // The entry was written with backslashes but is reported with '/', and the one-byte data "a"
  // gives uncompressedSize 1.
  ZipEntryInfo info;
  ASSERT_TRUE(b.FirstEntry());
  ASSERT_TRUE(b.CurrentEntryInfo(info));
  EXPECT_EQ(info.name, "Settings/UISettings.ini");
  EXPECT_FALSE(info.folder);
  EXPECT_EQ(info.uncompressedSize, 1u);
}

TEST_F(UnzipperTest, FolderOnlyArchiveSucceedsEmptyArchiveFails) {
  CUnzipper folders(MakeZip(dir / "folders.zip", {{"Settings/", ""}, {"Settings\\Image\\", ""}}));
  EXPECT_EQ(folders.EntryCount(), 2u);
  EXPECT_TRUE(folders.ExtractAll(dir / "F"));
  // The folder entries are counted, yet the extraction leaves the destination empty. Folder
  // entries alone create nothing, and the call still succeeds.
  EXPECT_TRUE(TreeOf(dir / "F").empty());

  // minizip already refuses to open an archive without entries.
  CUnzipper empty(MakeZip(dir / "empty.zip", {}));
  EXPECT_EQ(empty.EntryCount(), 0u);
  EXPECT_FALSE(empty.ExtractAll(dir / "E"));

  // Not an archive, and an empty file (a fuzzing input): nothing opens,
  // nothing is made.
  WriteBytes(dir / "not.zip", "this is not an archive");
  WriteBytes(dir / "nothing.zip", "");
  // An archive that fails to open must answer every query with false or 0 and must not create the
  // destination. The last check shows ExtractAll gives up before making "N".
  for (const char* name : {"not.zip", "nothing.zip"}) {
    CUnzipper broken(dir / name);
    EXPECT_FALSE(broken.IsOpen()) << name;
    EXPECT_FALSE(broken.ExtractAll(dir / "N")) << name;
    EXPECT_FALSE(broken.FirstEntry()) << name;
    EXPECT_EQ(broken.EntryCount(), 0u) << name;
    EXPECT_FALSE(fs::exists(dir / "N")) << name;
  }
}

TEST_F(UnzipperTest, EntryBelowFoldersWithoutEntriesGetsItsFolders) {
  CUnzipper zip(MakeZip(dir / "deep.zip", {{"Settings\\Image\\Exit.bmp", "x"}}));
  // Neither the destination nor the Settings and Image folders exist beforehand, and all of them
  // are created.
  ASSERT_TRUE(zip.ExtractAll(dir / "out/nested"));  // the destination is made too
  EXPECT_EQ(ReadBytes(dir / "out/nested/Settings/Image/Exit.bmp"), "x");
}

TEST_F(UnzipperTest, FlatExtractionKeepsOnlyFileNames) {
  CUnzipper zip(MakeZip(dir / "flat.zip", {{"Settings/Image/Exit.bmp", "x"}, {"Settings/a.ini", "y"}}));
  // With the second argument true, folder parts are dropped and only the file names land directly
  // in the destination.
  ASSERT_TRUE(zip.ExtractAll(dir / "flat", true));
  EXPECT_EQ(TreeOf(dir / "flat"), (std::vector<std::string>{"Exit.bmp", "a.ini"}));
}

TEST_F(UnzipperTest, NamesThatLeaveTheDestinationAreRefused) {
  // Covers parent steps with either separator, an absolute POSIX path, a backslash-rooted name and
  // a drive-letter name.
  for (const char* name : {"../evil.txt", "Settings/../../evil.txt", "Settings\\..\\..\\evil.txt",
                           "/tmp/evil.txt", "\\evil.txt", "C:\\evil.txt", "..\\evil.txt"}) {
    SCOPED_TRACE(name);
    // Each name gets its own scratch folder so a file escaped by one case cannot hide or fake the
    // result of the next.
    ScratchFolder work;
    CUnzipper zip(MakeZip(work / "slip.zip", {{"good.txt", "g"}, {std::string(name), "evil"}}));
    EXPECT_FALSE(zip.ExtractAll(work / "dest/inner"));
    EXPECT_EQ(ReadBytes(work / "dest/inner/good.txt"), "g");  // written before the bad one
    // Both one and two levels above dest/inner are checked, because the bad names climb one or two
    // steps.
    EXPECT_FALSE(fs::exists(work / "dest/evil.txt"));
    EXPECT_FALSE(fs::exists(work / "evil.txt"));
  }
  // ".." inside a name part is an ordinary name.
  CUnzipper dots(MakeZip(dir / "dots.zip", {{"a..b/c..txt", "ok"}}));
  EXPECT_TRUE(dots.ExtractAll(dir / "dots"));
  EXPECT_EQ(ReadBytes(dir / "dots/a..b/c..txt"), "ok");
}

TEST_F(UnzipperTest, PlantedSymbolicLinksAreNeverFollowed) {
  fs::create_directories(dir / "outside");
  WriteBytes(dir / "outside/target.txt", "precious");
  fs::create_directories(dir / "dest");
  // A folder link and a file link planted where the archive writes.
  fs::create_directory_symlink(dir / "outside", dir / "dest/Settings");
  fs::create_directories(dir / "dest2");
  fs::create_symlink(dir / "outside/target.txt", dir / "dest2/target.txt");

  // Each archive writes through one of the planted links, the folder link and the file link. Both
  // extractions must fail, and the target outside keeps its bytes.
  CUnzipper viaFolder(MakeZip(dir / "a.zip", {{"Settings/target.txt", "overwritten"}}));
  EXPECT_FALSE(viaFolder.ExtractAll(dir / "dest"));
  CUnzipper viaFile(MakeZip(dir / "b.zip", {{"target.txt", "overwritten"}}));
  EXPECT_FALSE(viaFile.ExtractAll(dir / "dest2"));
  EXPECT_EQ(ReadBytes(dir / "outside/target.txt"), "precious");

  // Deleting the folder removes the links, not what they point at.
  EXPECT_TRUE(DeleteFolder(dir / "dest"));
  EXPECT_TRUE(DeleteFolder(dir / "dest2"));
  // symlink_status is used so the check sees the link itself rather than what it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dest")));
  EXPECT_EQ(ReadBytes(dir / "outside/target.txt"), "precious");
}

TEST_F(UnzipperTest, CrcErrorFailsTheExtractionAndRemovesTheFile) {
  const std::string payload = "SETTINGS-PAYLOAD-0123456789";
  // The payload string occurs nowhere else in the archive, so find lands on the stored data and
  // not on a name.
  const auto path = MakeZip(dir / "crc.zip", {{"first.txt", "1"}, {"Settings/data.txt", payload, 0, true}});
  std::string bytes = ReadBytes(path);
  const size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // XOR with 0x20 flips one bit of the fourth payload byte, so the archive stays readable but its
  // CRC no longer matches.
  bytes[at + 3] ^= 0x20;  // stored data, so the change survives to the CRC check
  WriteBytes(path, bytes);

  CUnzipper zip(path);
  EXPECT_FALSE(zip.ExtractAll(dir / "out"));
  // The earlier entry stays on disk, while the damaged file is removed after its CRC check fails.
  EXPECT_TRUE(fs::exists(dir / "out/first.txt"));
  EXPECT_FALSE(fs::exists(dir / "out/Settings/data.txt"));
}

TEST_F(UnzipperTest, FileTimesComeFromTheEntryAndZeroDatesStillUnpack) {
  const uint32_t stamp = DosDateTime(2024, 3, 15, 13, 45, 20);
  CUnzipper zip(MakeZip(dir / "t.zip", {{"dated.txt", "d", stamp}, {"undated.txt", "u", 0}}));
  ASSERT_TRUE(zip.ExtractAll(dir / "out"));
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so these fields describe the same moment as
  // the DosDateTime stamp. tm_isdst = -1 lets mktime choose daylight saving, which makes the
  // comparison in local time.
  tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 45, tm.tm_sec = 20;
  tm.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/dated.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&tm));
  EXPECT_EQ(ReadBytes(dir / "out/undated.txt"), "u");

  // A zero stamp and a missing file are both refused, so StampFileTime returns false without
  // touching the file.
  EXPECT_FALSE(StampFileTime(dir / "out/undated.txt", 0));
  EXPECT_FALSE(StampFileTime(dir / "out/missing.txt", stamp));
  EXPECT_TRUE(StampFileTime(dir / "out/undated.txt", stamp));
}

TEST_F(UnzipperTest, ByteLimitStopsOversizedArchives) {
  // The 5000-byte entry is larger than the 4096-byte limit. The test expects a failure and no
  // partial a.bin.
  CUnzipper zip(MakeZip(dir / "big.zip", {{"a.bin", std::string(5000, 'a')}}));
  zip.SetByteLimit(4096);
  EXPECT_FALSE(zip.ExtractAll(dir / "out"));
  EXPECT_FALSE(fs::exists(dir / "out/a.bin"));
}

TEST_F(UnzipperTest, FolderHelpers) {
  WriteBytes(dir / "file", "x");
  // An empty path and a path that is an existing regular file both fail.
  EXPECT_FALSE(EnsureFolder(""));
  EXPECT_FALSE(EnsureFolder(dir / "file"));
  EXPECT_TRUE(EnsureFolder(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(EnsureParentFolder(dir / "p/q/file.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "p/q"));
  // A bare file name has no parent to create, and a parent that is a regular file cannot become a
  // folder.
  EXPECT_FALSE(EnsureParentFolder("file.txt"));
  EXPECT_FALSE(EnsureParentFolder(dir / "file/inner.txt"));
}

}  // namespace
}  // namespace zisp
