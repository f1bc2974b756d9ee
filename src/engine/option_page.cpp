#include <algorithm>

#include "engine/sequences.h"

namespace zisp {

namespace {

// Generated from option_page_fixed.bin (see CMakeLists.txt of this folder).
constexpr std::array<uint8_t, kOptionPageFixedSize> kFixedPart = {
#include "option_page_fixed.inc"
};

}  // namespace

const std::array<uint8_t, kOptionPageFixedSize>& OptionPageFixedContent() { return kFixedPart; }

std::array<uint8_t, kOptionPageSize>& optionPageImage() {
  static std::array<uint8_t, kOptionPageSize> page = [] {
    std::array<uint8_t, kOptionPageSize> p{};
    std::copy(kFixedPart.begin(), kFixedPart.end(), p.begin());
    return p;
  }();
  return page;
}

}  // namespace zisp
