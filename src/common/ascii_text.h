#pragma once
// ASCII-only text helpers: file names and settings values that came from a
// platform whose names ignore letter case.
#include <string_view>

namespace zisp {

// ASCII-only case-insensitive comparison.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace zisp
