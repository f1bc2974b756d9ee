// KX6 Load File, reload and special-entry load on arbitrary file contents,
// through the loaders' in-memory entries (the file entries only read the
// file and hand its bytes on). The first input byte picks the chip name's
// length, the rest is the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "image/kx6_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string chip = "KX6P77E55B";
  const std::string name = chip.substr(0, data[0] % (chip.size() + 1));
  const std::span<const uint8_t> file(data + 1, size - 1);

  // One image for every input: a fresh one would clear its 100 KiB of
  // buffers each run. Every field the checks read is written by the load.
  static zisp::FirmwareImage image;
  const zisp::LoadResult loaded = zisp::LoadKx6Image(image, name, file);
  if (loaded.ok != image.m_bImagePresent) __builtin_trap();
  if (loaded.ok) {
    // The buffer then holds exactly the file's code part, capped at its size.
    const zisp::LoadResult reloaded = zisp::ReloadKx6Image(image, file);
    const size_t code = std::min(file.size() - zisp::kKx6HeaderSize, zisp::kCodeBuffer8Size);
    if (!reloaded.ok || static_cast<size_t>(image.m_nImageLength) != code ||
        std::memcmp(image.code.CodeBuffer8.data(), file.data() + zisp::kKx6HeaderSize, code) != 0)
      __builtin_trap();
  }
  zisp::LoadSpecialKx6(image.code, file);
  return 0;
}
