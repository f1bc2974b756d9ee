#pragma once
// Profile (INI) files as the firmware tools on the other platform write them:
// "[Section]" lines and "Key=Value" lines, looked up without regard to ASCII
// case, first match wins. Files may be UTF-8 (with or without a byte-order
// mark), 8-bit ANSI (bytes passed through) or UTF-16LE with a byte-order mark;
// strings in and out are UTF-8.
//
// Reading: whitespace around section names, keys and values is trimmed, a
// value wrapped in matching single or double quotes loses them, lines that
// start with ';' or '#' are comments. Text after a value (tabs, "//" remarks)
// belongs to the value, as with the original reader.
//
// Writing replaces only the line of the key (or inserts one) and keeps every
// other byte of the file, its line ends and its encoding. The new content goes
// to a temporary file beside the target that is then renamed over it, so a
// crash leaves either the old or the new file, never half of one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zisp {

class IniProfile {
 public:
  // Reads the file; a missing or unreadable file gives an empty profile.
  static IniProfile load(const std::filesystem::path& path);
  // Parses text already in memory (raw file bytes, any supported encoding).
  static IniProfile parse(std::string_view bytes);

  // The value of the first matching key of the first matching section.
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  std::string getString(std::string_view section, std::string_view key,
                        std::string_view defaultValue = {}) const;
  // Integer reading of a value: optional sign, "0x" for hexadecimal, digits up
  // to the first non-digit (none gives 0). Missing or empty gives the default.
  int32_t getInt(std::string_view section, std::string_view key, int32_t defaultValue) const;

 private:
  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};

// Reads the integer form of a profile value (see IniProfile::getInt).
int32_t ParseProfileInt(std::string_view text);

// One-shot helpers (each reads the file anew).
std::string GetProfileString(const std::filesystem::path& path, std::string_view section,
                             std::string_view key, std::string_view defaultValue = {});
int32_t GetProfileInt(const std::filesystem::path& path, std::string_view section, std::string_view key,
                      int32_t defaultValue);

// Sets Key=Value in the section, creating the file, the section or the key when
// missing. Returns false when the file cannot be written, or when a name or the
// value holds a line break (or the section a ']', the key a '='), which would
// otherwise plant lines of its own in the file.
bool WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value);

// The file contents after setting Key=Value (the rules of WriteProfileString);
// nullopt for the names and values that it refuses.
std::optional<std::string> SetProfileValue(std::string_view fileBytes, std::string_view section,
                                           std::string_view key, std::string_view value);

}  // namespace zisp
