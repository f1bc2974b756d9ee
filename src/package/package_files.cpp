#include "package/package_files.h"

#include <system_error>

#include "common/ascii_text.h"
#include "common/path_text.h"
#include "common/trace.h"

namespace zisp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstancePrefix = "instance-";

// Removes instance folders of second instances that are no longer running
// (nobody holds their lock).
void SweepStaleInstances(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kInstancePrefix, 0) != 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const auto lock = os::TryLockFolder(entry.path());
    if (lock) DeleteFolder(entry.path());
  }
}

}  // namespace

fs::path DefaultPackageRoot() { return os::UserRuntimeFolder("zantrel-isp"); }

bool PackageTempFolder::Acquire(const fs::path& root) {
  Release();
  if (!os::MakePrivateFolder(root)) {
    trace(TraceArea::Package, "cannot create the package folder %s", PathText(root).c_str());
    return false;
  }
  // Whoever made it, it must be ours alone: another user could have placed a
  // folder or a link there to catch our files.
  if (!os::IsPrivateFolder(root)) {
    trace(TraceArea::Package, "package folder %s is not a private folder of this user; not used",
          PathText(root).c_str());
    return false;
  }
  m_lock = os::TryLockFolder(root);
  if (m_lock) {
    m_folder = root;
    m_second = false;
    SweepStaleInstances(root);
    return true;
  }
  // The folder is made and locked under a name that the sweep ignores, and
  // only then renamed, so that a sweeping first instance never takes it for
  // the folder of an instance that has ended.
  const std::optional<fs::path> made = os::MakeUniqueFolder(root, "creating-");
  if (!made) return false;
  m_lock = os::TryLockFolder(*made);
  const std::string suffix = made->filename().string().substr(std::string_view("creating-").size());
  const fs::path own = root / (std::string(kInstancePrefix) + suffix);
  std::error_code ec;
  if (m_lock) fs::rename(*made, own, ec);
  if (!m_lock || ec) {
    m_lock.reset();
    DeleteFolder(*made);
    return false;
  }
  m_folder = own;
  m_second = true;
  trace(TraceArea::Package, "another instance holds %s; using %s", PathText(root).c_str(),
        PathText(own).c_str());
  return true;
}

void PackageTempFolder::Release() {
  if (m_second && !m_folder.empty()) DeleteFolder(m_folder);
  m_lock.reset();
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
