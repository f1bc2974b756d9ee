// KX6 Load File, reload and special-entry load on arbitrary file contents.
// The first input byte picks the chip name's length, the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/kx6_file.h"

namespace {
const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zisp_fuzz_kx6_" + std::to_string(::getpid()) + ".KX6");
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string chip = "KX6P77E55B";
  const std::string name = chip.substr(0, data[0] % (chip.size() + 1));
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  zisp::FirmwareImage image;
  const zisp::LoadResult loaded = zisp::LoadKx6File(image, name, scratchFile());
  if (loaded.ok != image.m_bImagePresent) __builtin_trap();
  if (loaded.ok) {
    const zisp::LoadResult reloaded = zisp::ReloadKx6Image(image);
    if (!reloaded.ok || image.m_nImageLength < 0 ||
        static_cast<size_t>(image.m_nImageLength) > zisp::kCodeBuffer8Size)
      __builtin_trap();
  }
  zisp::LoadSpecialKx6(scratchFile());
  return 0;
}
