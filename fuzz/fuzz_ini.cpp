// INI reader on arbitrary bytes (ANSI, UTF-8 or UTF-16LE), and a key set in
// the same bytes must read back as written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ini_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const zisp::IniProfile profile = zisp::IniProfile::parse(bytes);
  profile.getString("Rolling Code", "Count");
  profile.getInt("UISettings", "CheckBootLoaderID", 0);
  profile.getString("SpecialPID0", "FWName");

  const auto updated = zisp::SetProfileValue(bytes, "Rolling Code", "Count", "0000abcd");
  if (!updated) __builtin_trap();  // valid names and value are never refused
  if (zisp::IniProfile::parse(*updated).getString("rolling code", "COUNT") != "0000abcd") __builtin_trap();
  return 0;
}
