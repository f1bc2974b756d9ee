#pragma once
// File paths in traces and messages. A path's native string is not text of
// one kind on every system (wide characters on some), so every path the core
// prints goes through PathText and comes out as UTF-8 (on a system whose
// names are bytes, the bytes as they are).
#include <filesystem>
#include <string>

namespace zisp {

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zisp
