// HEX parser on arbitrary text: no write outside the 64 KiB image, no read
// past the line.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "image/hex_bin_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<uint8_t> image(zisp::kCodeBuffer32Size);
  const zisp::HexParseResult r =
      zisp::ParseHexImage(in, std::span<uint8_t, zisp::kCodeBuffer32Size>(image.data(), image.size()));
  if (r.ok && r.bytesStored == 0) __builtin_trap();  // success always means data
  return 0;
}
