#pragma once
// Looking for a piece of what a program printed or wrote.
#include <string_view>

namespace zisp::test {

inline bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace zisp::test
