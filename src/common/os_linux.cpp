// The operating-system seam on Linux (see os.h).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/os.h"

namespace zisp::os {
namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

void setWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  // Owns one descriptor and closes it once. It cannot be copied, so two owners never close the
  // same number; `release` hands ownership to the caller.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all bytes, going on after a short write or an interrupted one.
bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Retries after EINTR, and after a short write it continues from where that write stopped.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so ENOSPC gives the caller's error text a reason.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool setDescriptorTime(int fd, std::time_t when) {
  // The first entry is the access time, left untouched by UTIME_OMIT. The second sets the
  // modification time to whole seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  return ::futimens(fd, times) == 0;
}

class LinuxOutputFile : public OutputFile {
 public:
  LinuxOutputFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

  bool write(std::string_view bytes, std::string* why) override {
    if (writeAll(fd_.get(), bytes.data(), bytes.size())) return true;
    setWhy(why, errnoText(errno));
    return false;
  }

  bool sync(std::string* why) override {
    if (::fsync(fd_.get()) == 0) return true;
    setWhy(why, errnoText(errno));
    return false;
  }

  std::optional<char> lastByte() override {
    // A descriptor opened for appending cannot read; a second one, read-only,
    // sees what every writer has added.
    struct stat st {};
    // The size comes from the append descriptor. The byte at size-1 is then read through a fresh
    // read-only descriptor, which is closed on return.
    if (::fstat(fd_.get(), &st) != 0 || st.st_size <= 0) return std::nullopt;
    const Fd reader(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    char last = 0;
    if (reader.get() < 0 || ::pread(reader.get(), &last, 1, st.st_size - 1) != 1) return std::nullopt;
    return last;
  }

 private:
  Fd fd_;
  fs::path path_;
};

class FlockFolderLock : public FolderLock {
 public:
  explicit FlockFolderLock(int fd) : fd_(fd) {}

 private:
  Fd fd_;  // closing it lets go of the lock
};

class LinuxConfinedFile : public ConfinedFile {
 public:
  // `dir_` stays open for the file's lifetime, for `discard`. The destructor closes whatever both
  // Fd members still hold.
  LinuxConfinedFile(int dirFd, int fd, std::string name) : dir_(dirFd), file_(fd), name_(std::move(name)) {}
  ~LinuxConfinedFile() override = default;

  bool write(std::span<const uint8_t> bytes) override {
    return file_.get() >= 0 && writeAll(file_.get(), bytes.data(), bytes.size());
  }
  bool setModifiedTime(std::time_t when) override {
    return file_.get() >= 0 && setDescriptorTime(file_.get(), when);
  }
  bool finish() override {
    // Released before closing, so the result of close is reported and later writes see -1 and
    // fail.
    const int fd = file_.release();
    return fd >= 0 && ::close(fd) == 0;
  }
  void discard() override {
    file_.reset();
    // Removed through the folder it was made in: a folder renamed or
    // replaced since cannot turn this into the removal of another file.
    ::unlinkat(dir_.get(), name_.c_str(), 0);
  }

 private:
  Fd dir_;
  Fd file_;
  std::string name_;
};

bool isPlainName(const std::string& part) {
  // The NUL check is needed because c_str() would end the name at the first NUL.
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

}  // namespace

bool ReplaceFileAtomically(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::path path = target;
  if (fs::is_symlink(path, ec)) {
    // A link is resolved so that the rename replaces the file it points to and not the link.
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return false;
    path = resolved;
  }
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The temporary name ".<name>.XXXXXX" sits in the target's own folder, because rename replaces a
  // file in one step only within one file system.
  std::string temporary = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  // `mkostemp` makes the file 0600, so the mode is set explicitly: the existing permission bits
  // including set-id and sticky, or 0644 for a new file.
  const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), bytes.data(), bytes.size());
  ok = ok && ::fsync(fd.get()) == 0;
  // Close runs even after an earlier failure, so the descriptor is freed, and its result joins
  // `ok`.
  ok = (::close(fd.release()) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder sync is best effort; its failure does not change the result.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

std::unique_ptr<OutputFile> OpenOutputFile(const fs::path& path, OutputMode mode, std::string* why) {
  int fd = -1;
  switch (mode) {
    case OutputMode::SharedAppend:
      // O_APPEND makes each write land at the current end. Mode 0644 applies only when the file is
      // created.
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      break;
    case OutputMode::PrivateFresh:
      // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      // An existing file keeps its mode through O_CREAT: close it to others.
      if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        // Saves errno across close so `why` describes the fchmod failure.
        const int err = errno;
        ::close(fd);
        fd = -1;
        errno = err;
      }
      break;
  }
  if (fd < 0) {
    setWhy(why, errnoText(errno));
    return nullptr;
  }
  return std::make_unique<LinuxOutputFile>(fd, path);
}

bool WritePrivateFile(const fs::path& path, std::span<const uint8_t> bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return false;
  const bool written = writeAll(fd.get(), bytes.data(), bytes.size());
  return ::close(fd.release()) == 0 && written;
}

bool SetModifiedTime(const fs::path& path, std::time_t when) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd.get() >= 0 && setDescriptorTime(fd.get(), when);
}

bool IsTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) != 0; }

fs::path UserRuntimeFolder(std::string_view program) {
  // The session folder is used only when it is absolute and passes `IsPrivateFolder`. Otherwise
  // the name carries the effective user id, for example "tool-1000" below TMPDIR (if absolute) or
  // /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime == '/' && IsPrivateFolder(runtime))
    return fs::path(runtime) / std::string(program);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  return base / (std::string(program) + "-" + std::to_string(::geteuid()));
}

bool MakePrivateFolder(const fs::path& folder) {
  // EEXIST counts as success whatever kind of file is there.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsPrivateFolder(const fs::path& folder) {
  struct stat st {};
  // lstat examines the link itself, so a link gives false even if it points to a private folder.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> MakeUniqueFolder(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX of `pattern` in place.
  if (!::mkdtemp(pattern.data())) return std::nullopt;  // mkdtemp makes it 0700
  return fs::path(pattern);
}

std::unique_ptr<FolderLock> TryLockFolder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // LOCK_NB returns at once when another holder has the lock. On success the descriptor moves into
  // the lock object, where it keeps the lock alive.
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::make_unique<FlockFolderLock>(fd.release());
}

std::unique_ptr<ConfinedFile> CreateFileBelow(const fs::path& folder, std::span<const std::string> parts,
                                              std::string* why) {
  if (parts.empty() || !std::all_of(parts.begin(), parts.end(), isPlainName)) {
    setWhy(why, "not a plain name");
    return nullptr;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    setWhy(why, "cannot open " + folder.string() + ": " + errnoText(errno));
    return nullptr;
  }
  // Each step opens the next folder relative to the previous descriptor, and reset closes the
  // parent. For example, {"a","b","f.bin"} makes or opens a, then b, and creates f.bin inside b.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    // EEXIST is accepted here, and the openat below then checks what is actually there.
    if (::mkdirat(dir.get(), part, 0700) != 0 && errno != EEXIST) {
      setWhy(why, "cannot make folder " + parts[i] + ": " + errnoText(errno));
      return nullptr;
    }
    // O_NOFOLLOW with O_DIRECTORY refuses both a link and a non-folder under that name.
    const int next = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      setWhy(why, "folder " + parts[i] + " is not a plain folder");
      return nullptr;
    }
    dir.reset(next);
  }
  const std::string& name = parts.back();
  const int fd =
      ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    setWhy(why, "cannot create " + name + ": " + errnoText(errno));
    return nullptr;
  }
  return std::make_unique<LinuxConfinedFile>(dir.release(), fd, name);
}

// This path opens the image the process runs, even after the file on disk was replaced.
fs::path OwnProgramFile() { return "/proc/self/exe"; }

std::optional<fs::path> OwnProgramLocation() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

// Asks for a slack of 1 nanosecond; the call's result is not checked.
void TightenTimerSlack() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

bool RaiseThreadPriority() {
  // Real-time scheduling, when the limits grant it (RLIMIT_RTPRIO).
  rlimit rt{};
  if (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur > 0) {
    sched_param param{};
    const int maxPriority = ::sched_get_priority_max(SCHED_RR);
    // The priority is the soft limit, capped at SCHED_RR's maximum. The cap also covers an
    // unlimited soft limit.
    param.sched_priority = static_cast<int>(std::min<rlim_t>(rt.rlim_cur, static_cast<rlim_t>(maxPriority)));
    if (::pthread_setschedparam(::pthread_self(), SCHED_RR, &param) == 0) return true;
  }
  // Otherwise the lowest nice value RLIMIT_NICE allows (20 - limit), for this
  // thread only; by default that is no change at all.
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  // getpriority can legitimately return -1, so errno is the only sign of failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return false;
  rlimit nice{};
  if (::getrlimit(RLIMIT_NICE, &nice) != 0) return false;
  // Example: a limit of 30 gives a floor of -10, raising a thread at 0. A limit of 0 gives 20,
  // which is not below the current value, so the result is false.
  const int floor = 20 - static_cast<int>(std::min<rlim_t>(nice.rlim_cur, 40));
  if (floor >= current) return false;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), floor) == 0;
}

}  // namespace zisp::os
