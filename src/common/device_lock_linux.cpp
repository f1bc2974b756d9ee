// Device locks on Linux: flock() on one file per location.
//
// Folder: $XDG_RUNTIME_DIR/zantrel-isp (the per-user runtime folder of a
// session), else /tmp/zantrel-isp-<uid>. Either is made with mode 0700 and
// used only when it is a real folder (no symbolic link), owned by this user
// and closed to everyone else, so no other user can plant or read lock files.
// File name: a hash of the location, so no location text can steer the path.
// Content: "<program> <pid>\n" of the holder, for the refusal a second
// program shows.
//
// The holder removes the file before it lets go, so lock files do not pile
// up; a taker therefore checks after flock() that the name still leads to the
// file it locked (else the file was removed under it and it tries again).
// A crashed holder leaves its file, unlocked: the next taker reuses it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/device_lock.h"

namespace zisp {
namespace {

constexpr size_t kMaxNameLength = 64;
constexpr int kAttempts = 8;

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// FNV-1a, 64 bits: stable across builds and machines, which a lock name
// shared by two programs needs.
uint64_t locationHash(const std::string& location) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : location) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Names read from or written to a lock file: printable, no blanks, bounded.
std::string cleanName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (out.size() == kMaxNameLength) break;
    out += (c > ' ' && c <= '~') ? c : '_';
  }
  return out;
}

LockHolder parseHolder(const std::string& text) {
  LockHolder holder;
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return holder;
  char* end = nullptr;
  const long pid = std::strtol(text.c_str() + blank + 1, &end, 10);
  if (pid <= 0 || end == text.c_str() + blank + 1) return holder;
  holder.program = cleanName(text.substr(0, blank));
  holder.pid = pid;
  return holder;
}

class FlockDeviceLock : public DeviceLock {
 public:
  FlockDeviceLock(int dirFd, int fd, std::string name) : dirFd_(dirFd), fd_(fd), name_(std::move(name)) {}
  ~FlockDeviceLock() override {
    // Removed while still held: a taker that opened the old file sees the
    // name gone and starts again on a fresh one.
    ::unlinkat(dirFd_, name_.c_str(), 0);
    ::close(fd_);
    ::close(dirFd_);
  }
  FlockDeviceLock(const FlockDeviceLock&) = delete;
  FlockDeviceLock& operator=(const FlockDeviceLock&) = delete;

 private:
  int dirFd_;
  int fd_;
  std::string name_;
};

class FlockDeviceLocks : public DeviceLocks {
 public:
  FlockDeviceLocks(std::string folder, const std::string& program)
      : folder_(std::move(folder)), program_(cleanName(program)) {
    if (program_.empty()) program_ = cleanName(program_invocation_short_name);
  }

  LockAttempt tryLock(const std::string& location) override {
    LockAttempt attempt;
    if (location.empty()) {
      attempt.error = "no device location to lock";
      return attempt;
    }
    const int dirFd = openFolder(attempt.error);
    if (dirFd < 0) return attempt;
    char name[40];
    std::snprintf(name, sizeof name, "dev-%016llx.lock",
                  static_cast<unsigned long long>(locationHash(location)));

    for (int i = 0; i < kAttempts; ++i) {
      const int fd = ::openat(dirFd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        attempt.error = errnoText(folder_ + "/" + name, errno);
        break;
      }
      struct stat opened {};
      if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
        attempt.error = folder_ + "/" + name + " is not a lock file of this user";
        ::close(fd);
        break;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
          attempt.busy = true;
          attempt.holder = readHolder(fd);
        } else {
          attempt.error = errnoText("lock " + folder_ + "/" + name, err);
        }
        ::close(fd);
        break;
      }
      struct stat named {};
      if (::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
          named.st_dev != opened.st_dev) {
        ::close(fd);  // the previous holder removed it between our open and our lock
        continue;
      }
      const std::string content = program_ + " " + std::to_string(static_cast<long>(::getpid())) + "\n";
      if (::ftruncate(fd, 0) != 0 ||
          ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
        // Still ours, but others could not tell who holds it: say so rather
        // than run with a nameless lock.
        attempt.error = errnoText("write " + folder_ + "/" + name, errno);
        ::unlinkat(dirFd, name, 0);
        ::close(fd);
        break;
      }
      attempt.lock = std::make_unique<FlockDeviceLock>(dirFd, fd, name);
      return attempt;
    }
    if (!attempt.busy && attempt.error.empty()) attempt.error = folder_ + "/" + name + " keeps changing";
    ::close(dirFd);
    return attempt;
  }

 private:
  // The lock folder, made when missing; -1 with a reason unless it is a
  // folder of this user that nobody else may enter.
  int openFolder(std::string& error) const {
    if (folder_.empty() || folder_[0] != '/') {
      error = "the lock folder \"" + folder_ + "\" is not an absolute path";
      return -1;
    }
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errnoText("make the lock folder " + folder_, errno);
      return -1;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = errnoText("open the lock folder " + folder_, errno);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      error = "the lock folder " + folder_ + " is not private to this user (owner or mode); remove it";
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static LockHolder readHolder(int fd) {
    char buf[128] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    std::string text(buf, static_cast<size_t>(n));
    const size_t nl = text.find('\n');
    if (nl == std::string::npos) return {};  // written only in part so far
    return parseHolder(text.substr(0, nl));
  }

  const std::string folder_;
  std::string program_;
};

std::string defaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/zantrel-isp";
  return "/tmp/zantrel-isp-" + std::to_string(static_cast<unsigned long>(::geteuid()));
}

}  // namespace

std::shared_ptr<DeviceLocks> makeDeviceLocks(const std::string& program) {
  return std::make_shared<FlockDeviceLocks>(defaultFolder(), program);
}

std::shared_ptr<DeviceLocks> makeDeviceLocksIn(const std::string& folder, const std::string& program) {
  return std::make_shared<FlockDeviceLocks>(folder, program);
}

}  // namespace zisp
