#include <algorithm>

#include "engine/flow_state.h"

namespace zisp {

namespace {

// Generated from option_page_fixed.bin (see CMakeLists.txt of this folder).
constexpr std::array<uint8_t, kOptionPageFixedSize> kFixedPart = {
#include "option_page_fixed.inc"
};

}  // namespace

const std::array<uint8_t, kOptionPageFixedSize>& OptionPageFixedContent() { return kFixedPart; }

}  // namespace zisp
