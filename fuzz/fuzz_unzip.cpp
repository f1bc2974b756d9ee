// Fuzzes the zip extraction with small archives: whatever the archive holds,
// nothing may be written outside the destination folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "package/package_files.h"
#include "package/unzipper.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    // Memory-backed when available: every run creates and removes files.
    // libFuzzer ends with _Exit, so the (empty) folder outlives the run.
    char shm[] = "/dev/shm/fuzz-unzip-XXXXXX";
    char pattern[] = "/tmp/fuzz-unzip-XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (!made) made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return fs::path(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const fs::path& work = WorkFolder();
  const fs::path archive = work / "in.zip";
  const fs::path dest = work / "out" / "inner";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    zisp::CUnzipper zip(archive);
    zip.SetByteLimit(1 << 20);
    if (zip.FirstEntry()) {
      zisp::ZipEntryInfo info;
      do {
        if (!zip.CurrentEntryInfo(info)) break;
      } while (zip.NextEntry());
    }
    zip.ExtractAll(dest);
  }
  // The only things in the work folder are the archive and the destination.
  for (const auto& entry : fs::directory_iterator(work)) {
    const auto name = entry.path().filename();
    if (name != "in.zip" && name != "out") std::abort();
  }
  std::error_code ec;  // "out" exists only when the archive opened
  for (const auto& entry : fs::directory_iterator(work / "out", ec))
    if (entry.path().filename() != "inner") std::abort();
  zisp::DeleteFolder(work / "out");
  // Removed rather than truncated next time: rewriting a truncated file makes
  // the file system flush it, which slows every run down to the disk.
  fs::remove(archive, ec);
  return 0;
}
