// INI reader on arbitrary bytes (ANSI, UTF-8 or UTF-16LE), and a key written
// into a copy of the input must read back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ini_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const zisp::IniProfile profile = zisp::IniProfile::parse(bytes);
  profile.getString("Rolling Code", "Count");
  profile.getInt("UISettings", "CheckBootLoaderID", 0);
  profile.getString("SpecialPID0", "FWName");

  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zisp_fuzz_ini_" + std::to_string(::getpid()) + ".INI");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  if (zisp::WriteProfileString(path, "Rolling Code", "Count", "0000abcd")) {
    if (zisp::GetProfileString(path, "rolling code", "COUNT") != "0000abcd") __builtin_trap();
  }
  return 0;
}
