#pragma once
// Small helpers of the package tests: a scratch folder, files, settings text.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_utf16.h"
#include "support/temp_folder.h"

namespace zisp::testing {

using ScratchFolder = test::TempFolder;

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) { return test::TempFolder::read(path); }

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
