#pragma once
// Small output helpers shared by the commands.
#include <string>
#include <string_view>

namespace zisp::cli {

// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace zisp::cli
