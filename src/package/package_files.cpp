#include "package/package_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/ascii_text.h"
#include "common/trace.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstancePrefix = "instance-";

// Opens and locks the folder itself (no lock file is left behind in it); -1
// when it cannot be opened or another process holds the lock.
int TryLock(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes instance folders of second instances that are no longer running
// (nobody holds their lock).
void SweepStaleInstances(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kInstancePrefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec))
      continue;
    const int fd = TryLock(entry.path());
    if (fd < 0) continue;
    DeleteFolder(entry.path());
    ::close(fd);
  }
}

}  // namespace

fs::path DefaultPackageRoot() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/' &&
                                                             IsPrivateFolder(runtime))
    return fs::path(runtime) / "zantrel-isp";
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  return base / ("zantrel-isp-" + std::to_string(::geteuid()));
}

bool IsPrivateFolder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool PackageTempFolder::Acquire(const fs::path& root) {
  Release();
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    trace(TraceArea::Package, "cannot create the package folder %s", root.c_str());
    return false;
  }
  // Whoever made it, it must be ours alone: another user could have placed a
  // folder or a link there to catch our files.
  if (!IsPrivateFolder(root)) {
    trace(TraceArea::Package, "package folder %s is not a private folder of this user; not used",
          root.c_str());
    return false;
  }
  m_lockFd = TryLock(root);
  if (m_lockFd >= 0) {
    m_folder = root;
    m_second = false;
    SweepStaleInstances(root);
    return true;
  }
  // The folder is made and locked under a name that the sweep ignores, and
  // only then renamed, so that a sweeping first instance never takes it for
  // the folder of an instance that has ended.
  std::string pattern = (root / "creating-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return false;
  const fs::path made(buffer.data());
  m_lockFd = TryLock(made);
  const std::string suffix = made.filename().string().substr(std::string_view("creating-").size());
  const fs::path own = root / (std::string(kInstancePrefix) + suffix);
  if (m_lockFd < 0 || ::rename(made.c_str(), own.c_str()) != 0) {
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
    DeleteFolder(made);
    return false;
  }
  m_folder = own;
  m_second = true;
  trace(TraceArea::Package, "another instance holds %s; using %s", root.c_str(), own.c_str());
  return true;
}

void PackageTempFolder::Release() {
  if (m_second && !m_folder.empty()) DeleteFolder(m_folder);
  if (m_lockFd >= 0) ::close(m_lockFd);
  m_lockFd = -1;
  m_folder.clear();
  m_second = false;
}

bool DeleteFolder(const fs::path& folder) {
  std::error_code ec;
  // remove_all does not follow symbolic links: a link is removed as a link.
  fs::remove_all(folder, ec);
  return !ec && !fs::exists(fs::symlink_status(folder, ec));
}

std::optional<fs::path> FindPathIgnoringCase(const fs::path& base, std::string_view relative) {
  if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return std::nullopt;
  fs::path current = base;
  std::error_code ec;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    fs::path exact = current / std::string(part);
    if (fs::exists(fs::symlink_status(exact, ec))) {
      current = std::move(exact);
      continue;
    }
    // Of several names that match, the lowest in byte order wins, so the
    // choice does not depend on the directory's order.
    std::optional<fs::path> match;
    for (const auto& entry : fs::directory_iterator(current, ec)) {
      const std::string name = entry.path().filename().string();
      if (EqualsIgnoringAsciiCase(name, part) && (!match || name < match->filename().string()))
        match = entry.path();
    }
    if (!match) return std::nullopt;
    current = *match;
  }
  if (!fs::exists(current, ec)) return std::nullopt;
  return current;
}

}  // namespace zisp
