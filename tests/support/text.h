#pragma once
// Looking for a piece of what a program printed or wrote.
#include <string>
#include <string_view>

namespace zisp::test {

inline bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The value of "key" in a flat JSON line: a string without its quotes, any
// other value as written ("null", a number); empty when the key is absent.
inline std::string Field(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

}  // namespace zisp::test
