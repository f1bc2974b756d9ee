#include "image/kx6_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/path_text.h"
#include "common/trace.h"

namespace zisp {
namespace fs = std::filesystem;

bool Kx6HeaderMatches(std::span<const uint8_t> header, std::string_view chipName) {
  if (chipName.empty()) return true;
  const size_t limit = std::min(header.size(), kKx6HeaderSize);
  if (limit == 0) return false;
  // The C library's searches rather than loops over the header's bytes: the
  // test runs on every input of the fuzz target.
  const auto* end = static_cast<const uint8_t*>(std::memchr(header.data(), 0, limit));
  const size_t length = end != nullptr ? static_cast<size_t>(end - header.data()) : limit;
#if defined(_WIN32)  // no memmem there
  return std::string_view(reinterpret_cast<const char*>(header.data()), length).find(chipName) !=
         std::string_view::npos;
#else
  return memmem(header.data(), length, chipName.data(), chipName.size()) != nullptr;
#endif
}

namespace {

// Everything of a KX6 file that matters: the header and at most one buffer
// of code. Bytes past that are never used, so they are not read.
constexpr size_t kKx6MaxUsedBytes = kKx6HeaderSize + kCodeBuffer8Size;

struct FileBytes {
  bool opened = false;
  int openErrno = 0;
  bool readFailed = false;
  std::vector<uint8_t> bytes;
};

FileBytes readUsedBytes(const fs::path& path) {
  FileBytes file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.openErrno = errno;
    return file;
  }
  file.opened = true;
  file.bytes.resize(kKx6MaxUsedBytes);
  in.read(reinterpret_cast<char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
  file.readFailed = in.bad();
  file.bytes.resize(static_cast<size_t>(in.gcount()));
  return file;
}

// Copies the code part into buffer and clears the rest. Returns the
// code-part length (capped at the buffer), or -1 with the message set.
int64_t copyCodePart(std::span<const uint8_t> file, std::array<uint8_t, kCodeBuffer8Size>& buffer,
                     LoadResult& result) {
  // A file without code bytes (the header alone) is refused like a short one.
  if (file.size() <= kKx6HeaderSize) {
    result.message = kMsgInvalidKx6;
    return -1;
  }
  const std::span<const uint8_t> code =
      file.subspan(kKx6HeaderSize, std::min(file.size() - kKx6HeaderSize, kCodeBuffer8Size));
  // memcpy and memset rather than element loops: under the fuzzer's
  // instrumentation a loop over the 33 KiB buffer cost most of each run.
  std::memcpy(buffer.data(), code.data(), code.size());
  std::memset(buffer.data() + code.size(), 0, buffer.size() - code.size());
  return static_cast<int64_t>(code.size());
}

// The file entries of the code-part readers: a file that cannot be read
// leaves the buffer as it was, so a run never sees a mixture of two images.
bool readable(const FileBytes& file, LoadResult& result) {
  if (file.opened && !file.readFailed) return true;
  result.message = kMsgLoadKx6Failed;
  result.caption = kCaptionError;
  return false;
}

}  // namespace

LoadResult LoadKx6Image(FirmwareImage& image, const std::string& chipName, std::span<const uint8_t> file) {
  LoadResult result;
  image.m_strSelChip = chipName;
  image.m_nImageLength = static_cast<int32_t>(std::min(file.size(), kCodeBuffer8Size));
  // A header without code would have the device erased and then programmed
  // with nothing the user loaded: such a file is as unusable as a foreign one.
  const bool hasCode = file.size() > kKx6HeaderSize;
  const bool accepted = hasCode && Kx6HeaderMatches(file.first(kKx6HeaderSize), chipName);
  image.m_bImagePresent = accepted;
  image.m_bFileLoaded = accepted;
  if (!accepted) {
    result.message = kMsgInvalidKx6;
    return result;
  }
  result.ok = true;
  return result;
}

LoadResult LoadKx6File(FirmwareImage& image, const std::string& chipName, const fs::path& path) {
  LoadResult result;
  image.m_strSelChip = chipName;
  image.m_strFilePath = path.string();
  image.m_bImagePresent = false;
  image.m_bFileLoaded = false;

  const FileBytes file = readUsedBytes(path);
  if (!file.opened) {
    result.message = std::strerror(file.openErrno);
    return result;
  }
  const fs::path ini = RollingCodeIniPath(path);
  std::error_code ec;
  image.m_strIniPath = ini.string();
  image.m_bRollingCode = fs::exists(ini, ec);

  // A read that failed half-way is judged on what arrived: too short for a
  // header, or refused by its header.
  result = LoadKx6Image(image, chipName, file.bytes);
  if (!result.ok) {
    // Traced here, with the file's name, rather than in the in-memory entry,
    // which the fuzz target runs millions of times.
    trace(TraceArea::Image, "KX6 file %s refused for %s: %s", PathText(path).c_str(), chipName.c_str(),
          file.bytes.size() > kKx6HeaderSize ? "header names another chip" : "no code after a whole header");
    image.m_strFilePath = "None";
  }
  return result;
}

LoadResult ReloadKx6Image(FirmwareImage& image, std::span<const uint8_t> file) {
  LoadResult result;
  const int64_t length = copyCodePart(file, image.code.CodeBuffer8, result);
  if (length < 0) {
    image.m_bImagePresent = false;
    image.m_bFileLoaded = false;
    return result;
  }
  image.m_nImageLength = static_cast<int32_t>(length);
  result.ok = true;
  return result;
}

LoadResult ReloadKx6Image(FirmwareImage& image) {
  LoadResult result;
  const FileBytes file = readUsedBytes(image.m_strFilePath);
  if (!readable(file, result)) {
    image.m_bImagePresent = false;
    image.m_bFileLoaded = false;
    return result;
  }
  return ReloadKx6Image(image, file.bytes);
}

LoadResult LoadSpecialKx6(CodeImage& code, std::span<const uint8_t> file) {
  LoadResult result;
  result.ok = copyCodePart(file, code.CodeBuffer8, result) >= 0;
  return result;
}

LoadResult LoadSpecialKx6(CodeImage& code, const fs::path& path) {
  LoadResult result;
  const FileBytes file = readUsedBytes(path);
  if (!readable(file, result)) return result;
  return LoadSpecialKx6(code, file.bytes);
}

}  // namespace zisp
