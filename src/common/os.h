#pragma once
// The operating-system seam: every call of the core that only one operating
// system has goes through here. os_linux.cpp implements it for Linux; another
// system is one more os_<system>.cpp chosen by src/common/CMakeLists.txt, and
// no other file changes. (The device locks follow the same pattern in
// device_lock.h / device_lock_linux.cpp, the HID link in hid_platform.h.)
//
// What stays outside: everything the C++ library does portably (reading
// files, std::filesystem queries, threads, clocks). Functions here report a
// failure by their result; where a reason helps the user it is the system's
// own text for the error, for the caller to put after its own words.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zisp::os {

// ---- Files ----------------------------------------------------------------

// Replaces the file's content with bytes through a temporary file in the same
// folder, flushed to disk and renamed over the target, so that a crash leaves
// either the old content or the new, never a mix. A symbolic link is written
// through (the link stays). The file keeps its permission bits; a new one
// gets read and write for its user and read for everybody else.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// How OpenOutputFile opens its file.
enum class OutputMode {
  // Created (readable by everybody, less the umask) or opened; every write goes to
  // the end of the file even with several writers, so lines never mix.
  SharedAppend,
  // Created or emptied, readable by this user only, never through a link.
  PrivateFresh,
};

// A file the core writes in whole pieces (a record line, a recording line).
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of bytes, as one system write where the system allows;
  // false with the system's reason when not all of them went out.
  virtual bool write(std::string_view bytes, std::string* why = nullptr) = 0;
  // Flushes what was written to the disk.
  virtual bool sync(std::string* why = nullptr) = 0;
  // The last byte the file holds now (another writer's included); nullopt
  // for an empty or unreadable file.
  virtual std::optional<char> lastByte() = 0;
};

// nullptr with the system's reason in why when the file cannot be opened.
std::unique_ptr<OutputFile> OpenOutputFile(const std::filesystem::path& path, OutputMode mode,
                                           std::string* why = nullptr);

// Writes a whole file readable by this user only (created or emptied, never
// through a link).
bool WritePrivateFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Sets the file's modification time, keeping its access time; a symbolic
// link is not followed (false).
bool SetModifiedTime(const std::filesystem::path& path, std::time_t when);

// True when the stream is an interactive terminal.
bool IsTerminal(std::FILE* stream);

// ---- Private folders ------------------------------------------------------

// The folder for this user's runtime files of the named program: in the
// session's private runtime folder when there is one, else in the
// temporary folder with the user's id in its name. Not created.
std::filesystem::path UserRuntimeFolder(std::string_view program);

// Makes the folder, open to this user only; true when it was made or a file
// of that name already exists (check it with IsPrivateFolder).
bool MakePrivateFolder(const std::filesystem::path& folder);

// True when the path is a real folder (not a link) of this user that
// nobody else may enter.
bool IsPrivateFolder(const std::filesystem::path& folder);

// A new private folder below parent, named prefix plus a unique suffix;
// nullopt when none can be made.
std::optional<std::filesystem::path> MakeUniqueFolder(const std::filesystem::path& parent,
                                                      std::string_view prefix);

// An exclusive lock on a folder itself (no lock file is left in it), held by
// this process until the object is destroyed; a crash lets go of it too.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

// Tries once, without waiting; nullptr when another holder has the lock, the
// folder cannot be opened, or it is reached through a symbolic link.
std::unique_ptr<FolderLock> TryLockFolder(const std::filesystem::path& folder);

// ---- Confined extraction --------------------------------------------------

// A file being written below a folder (package extraction).
class ConfinedFile {
 public:
  virtual ~ConfinedFile() = default;
  virtual bool write(std::span<const uint8_t> bytes) = 0;
  // Sets the modification time, keeping the access time.
  virtual bool setModifiedTime(std::time_t when) = 0;
  // Closes the file; false when its last bytes did not reach it.
  virtual bool finish() = 0;
  // Closes and removes the file (a failed extraction leaves nothing).
  virtual void discard() = 0;
};

// Creates (or empties) folder/parts[0]/.../parts[n-1], readable by this user
// only. The missing folders between are made private; the walk down never
// follows a symbolic link, and an existing link in the last place is not
// written through, so nothing planted below the folder can steer the write
// elsewhere. The parts must be plain names (no separators, "." or ".."):
// others are refused. nullptr with a short reason in why on failure.
std::unique_ptr<ConfinedFile> CreateFileBelow(const std::filesystem::path& folder,
                                              std::span<const std::string> parts, std::string* why = nullptr);

// ---- The running program --------------------------------------------------

// A path that opens the running program's own file, as it was started (the
// file the process runs, even if it was replaced on disk since).
std::filesystem::path OwnProgramFile();

// Where the running program's file lies, for finding files beside it;
// nullopt when the system does not say.
std::optional<std::filesystem::path> OwnProgramLocation();

// ---- Threads --------------------------------------------------------------

// Asks for the finest timer slack for the calling thread, so that its sleeps
// end close to their deadline. Best effort.
void TightenTimerSlack();

// Raises the calling thread's scheduling priority as far as the user's limits
// allow without privileges; false when nothing could be raised.
bool RaiseThreadPriority();

}  // namespace zisp::os
