#pragma once
// Small helpers of the package tests: a scratch folder, files, settings text.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_utf16.h"

namespace zisp::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/zisp-package-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A settings file as the package tools write it: UTF-16LE, byte-order mark,
// CRLF line ends. `lines` uses "\n".
inline std::string SettingsFileBytes(std::string_view lines) {
  std::string crlf;
  for (const char c : lines) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return std::string("\xFF\xFE", 2) + Utf8ToUtf16Le(crlf);
}

inline std::vector<uint8_t> Utf16Resource(std::string_view text) {
  const std::string bytes = Utf8ToUtf16Le(text);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace zisp::testing
