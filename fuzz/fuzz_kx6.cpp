// KX6 Load File, reload and special-entry load on arbitrary file contents,
// through the loaders' in-memory entries (the file entries only read the
// file and hand its bytes on). The first input byte picks the chip name's
// length, the rest is the file.
//
// A run does what a user's load does and nothing more: no file and no set-up
// of its own (names and image are made once, before the first run), so that
// the target reaches millions of runs in a short time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "image/kx6_file.h"

// The harness's own branches only check the loaders' results: left out of
// the coverage the fuzzer steers by, they cost no time per run.
#if defined(__clang__)
#define ZISP_HARNESS_UNCOVERED __attribute__((no_sanitize("coverage")))
#else
#define ZISP_HARNESS_UNCOVERED
#endif

namespace {

// The chip names the first byte picks from.
const std::string kChipNames[] = {"",       "K",       "KX",       "KX6",       "KX6P",      "KX6P7",
                                  "KX6P77", "KX6P77E", "KX6P77E5", "KX6P77E55", "KX6P77E55B"};

// One image for every input: a fresh one would clear its 100 KiB of buffers
// each run. Every field the checks read is written by the load.
zisp::FirmwareImage image;

}  // namespace

extern "C" ZISP_HARNESS_UNCOVERED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& name = kChipNames[data[0] % std::size(kChipNames)];
  const std::span<const uint8_t> file(data + 1, size - 1);

  const zisp::LoadResult loaded = zisp::LoadKx6Image(image, name, file);
  if (loaded.ok != image.m_bImagePresent) __builtin_trap();

  // Both readers copy the same code part, so each input takes one of them:
  // the reload after an accepted load, else the special entry, which does
  // not test the header. Either leaves exactly the file's code part, capped
  // at the buffer, followed by a cleared byte.
  const bool hasCode = file.size() > zisp::kKx6HeaderSize;
  const zisp::LoadResult copied =
      loaded.ok ? zisp::ReloadKx6Image(image, file) : zisp::LoadSpecialKx6(image.code, file);
  if (copied.ok != hasCode) __builtin_trap();
  if (!hasCode) return 0;
  const size_t code = std::min(file.size() - zisp::kKx6HeaderSize, zisp::kCodeBuffer8Size);
  const uint8_t* buffer = image.code.CodeBuffer8.data();
  if (std::memcmp(buffer, file.data() + zisp::kKx6HeaderSize, code) != 0 ||
      (code < zisp::kCodeBuffer8Size && buffer[code] != 0))
    __builtin_trap();
  if (loaded.ok && static_cast<size_t>(image.m_nImageLength) != code) __builtin_trap();
  return 0;
}
