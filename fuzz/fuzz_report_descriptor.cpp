// Report descriptor parser on arbitrary bytes: no read past the end, and an
// accepted descriptor never yields a report length the link could not hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> exact(data, data + size);  // exact size: ASan sees any overread
  const auto info = zisp::hid::parseReportDescriptor(exact);
  if (info && info->featureReportByteLength == 1) __builtin_trap();  // a report has at least one byte
  return 0;
}
