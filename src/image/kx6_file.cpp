#include "image/kx6_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/trace.h"

namespace zisp {
namespace fs = std::filesystem;

bool Kx6HeaderMatches(std::span<const uint8_t> header, std::string_view chipName) {
  const size_t limit = std::min(header.size(), kKx6HeaderSize);
  const auto end = std::find(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(limit), 0);
  const std::string_view text(reinterpret_cast<const char*>(header.data()),
                              static_cast<size_t>(end - header.begin()));
  return text.find(chipName) != std::string_view::npos;
}

LoadResult LoadKx6File(FirmwareImage& image, const std::string& chipName, const fs::path& path) {
  LoadResult result;
  image.m_strSelChip = chipName;
  image.m_strFilePath = path.string();
  image.m_bImagePresent = false;
  image.m_bFileLoaded = false;

  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.message = std::strerror(errno);
    return result;
  }
  const fs::path ini = RollingCodeIniPath(path);
  std::error_code ec;
  image.m_strIniPath = ini.string();
  image.m_bRollingCode = fs::exists(ini, ec);

  in.seekg(0, std::ios::end);
  const auto length = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  in.seekg(0);
  image.m_nImageLength = static_cast<int32_t>(std::min<uint64_t>(length, kCodeBuffer8Size));

  uint8_t header[kKx6HeaderSize] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const bool whole = static_cast<size_t>(in.gcount()) == sizeof header;
  if (!whole || !Kx6HeaderMatches(header, chipName)) {
    trace(TraceArea::Image, "KX6 header refused for %s", chipName.c_str());
    image.m_strFilePath = "None";
    result.message = kMsgInvalidKx6;
    return result;
  }
  image.m_bImagePresent = true;
  image.m_bFileLoaded = true;
  result.ok = true;
  return result;
}

namespace {

// Copies the code part into CodeBuffer8 and clears the rest. Returns the
// code-part length (capped at the buffer), or -1 with the message set.
int64_t readCodePart(const fs::path& path, LoadResult& result) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.message = kMsgLoadKx6Failed;
    result.caption = kCaptionError;
    return -1;
  }
  uint8_t header[kKx6HeaderSize];
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (static_cast<size_t>(in.gcount()) != sizeof header) {
    result.message = kMsgInvalidKx6;
    return -1;
  }
  // Read into a scratch copy: a file that fails half-way must not leave a
  // mixture of two images in the programming buffer.
  std::array<uint8_t, kCodeBuffer8Size> scratch{};
  in.read(reinterpret_cast<char*>(scratch.data()), static_cast<std::streamsize>(scratch.size()));
  if (in.bad()) {
    result.message = kMsgLoadKx6Failed;
    result.caption = kCaptionError;
    return -1;
  }
  const auto length = static_cast<int64_t>(in.gcount());
  CodeBuffer8 = scratch;
  return length;
}

}  // namespace

LoadResult ReloadKx6Image(FirmwareImage& image) {
  LoadResult result;
  const int64_t length = readCodePart(image.m_strFilePath, result);
  if (length < 0) {
    image.m_bImagePresent = false;
    image.m_bFileLoaded = false;
    return result;
  }
  image.m_nImageLength = static_cast<int32_t>(length);
  result.ok = true;
  return result;
}

LoadResult LoadSpecialKx6(const fs::path& path) {
  LoadResult result;
  result.ok = readCodePart(path, result) >= 0;
  return result;
}

}  // namespace zisp
