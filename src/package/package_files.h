#pragma once
// Where a package's settings are unpacked, and the file-system helpers that
// the settings need on a platform whose file names are case-sensitive.
//
// The temporary folder T is private to the user: $XDG_RUNTIME_DIR/zantrel-isp
// when the session has a runtime folder, otherwise ${TMPDIR:-/tmp}/
// zantrel-isp-<uid>. It must be a real folder (not a link), owned by the user
// and closed to everybody else (mode 0700); a folder that fails this check is
// not used, and the package then has no settings.
//
// Two instances started at once must not delete each other's files, so the
// first instance locks T (a lock on the folder itself, held until Release) and
// uses it as it is; an instance that finds T locked unpacks into a folder of
// its own, T/instance-XXXXXX, which it removes whole when it ends. Folders of
// such instances that ended without cleaning up are removed by the next
// instance that holds the main lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/os.h"

namespace zisp {

// The private folder T described above (not created).
std::filesystem::path DefaultPackageRoot();

class PackageTempFolder {
 public:
  PackageTempFolder() = default;
  ~PackageTempFolder() { Release(); }
  PackageTempFolder(const PackageTempFolder&) = delete;
  PackageTempFolder& operator=(const PackageTempFolder&) = delete;

  // Makes or checks `root` and takes this instance's folder below it. False
  // when no safe folder can be had.
  bool Acquire(const std::filesystem::path& root = DefaultPackageRoot());
  // Lets go of the lock; an instance folder of a second instance is removed.
  void Release();

  bool acquired() const { return !m_folder.empty(); }
  // True when another instance held T and this one works in a folder of its own.
  bool secondInstance() const { return m_second; }
  const std::filesystem::path& folder() const { return m_folder; }
  std::filesystem::path SettingsZip() const { return m_folder / "SettingFiles.zip"; }
  std::filesystem::path SettingFiles() const { return m_folder / "SettingFiles"; }

 private:
  std::filesystem::path m_folder;
  std::unique_ptr<os::FolderLock> m_lock;
  bool m_second = false;
};

// Removes the folder and everything below it. Symbolic links inside it are
// removed as links; their targets are never touched. True when nothing of
// it is left (a missing folder included).
bool DeleteFolder(const std::filesystem::path& folder);

// Finds base/relative on a case-sensitive file system the way a
// case-insensitive one would: each part of `relative` ("/" or "\" between
// parts) matches an existing name that differs only in ASCII letter case,
// the exact name first. Parts "." and "..", an absolute `relative` and a
// missing file give nullopt.
std::optional<std::filesystem::path> FindPathIgnoringCase(const std::filesystem::path& base,
                                                          std::string_view relative);

}  // namespace zisp
