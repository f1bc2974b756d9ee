// zantrel-example-gen: writes the example package's settings folder (the
// settings file in its package form, the skin pictures, demo firmware) so
// that the build can pack it. Used by the build only.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/text_utf16.h"
#include "pack/example_assets.h"

namespace {

namespace fs = std::filesystem;

// Makes any missing parent folders first. A failure anywhere, including a folder that cannot be
// made, shows as a failed stream and is reported once with the path.
bool Write(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "zantrel-example-gen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// UTF-8 text with any line ends -> UTF-16LE with byte-order mark and CRLF.
std::string SettingsFileForm(const std::string& text) {
  // Every CR is dropped and a CR is put before each LF, so "a\r\nb\nc" becomes "a\r\nb\r\nc". FF
  // FE is the UTF-16LE byte-order mark.
  std::string crlf;
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return std::string("\xFF\xFE", 2) + zisp::Utf8ToUtf16Le(crlf);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out, ini;
  std::vector<std::string> kx6, hex;
  // Arguments are read in pairs, and unknown option names are skipped together with their values.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--out") out = argv[i + 1];
    else if (arg == "--ini") ini = argv[i + 1];
    else if (arg == "--kx6") kx6.push_back(argv[i + 1]);
    else if (arg == "--hex") hex.push_back(argv[i + 1]);
  }
  // An even argc means one argument is left without a value; that is refused like a missing --out
  // or --ini.
  if (out.empty() || ini.empty() || argc % 2 == 0) {
    std::fputs("usage: zantrel-example-gen --out DIR --ini UISettings.ini [--kx6 CHIP]... [--hex CHIP]...\n",
               stderr);
    return 2;
  }
  std::ifstream in(ini, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed without reaching end of file, so the
  // exit status is 1.
  if (!in.good() && !in.eof()) return 1;

  const fs::path settings = out / "Settings";
  // Write comes before "&& ok" so every file is still attempted after a failure.
  bool ok = Write(settings / "UISettings.ini", SettingsFileForm(text));
  for (const auto& file : zisp::pack::PaintExampleSkin())
    ok = Write(settings / "Image" / file.name, zisp::pack::EncodeBmp24(file.picture)) && ok;
  for (const auto& chip : kx6) {
    const auto bytes = zisp::pack::MakeDemoKx6(chip);
    if (!bytes) std::fprintf(stderr, "zantrel-example-gen: %s is not an 8-bit chip\n", chip.c_str());
    // A chip with no demo firmware sets ok to false and writes nothing.
    ok = bytes && Write(settings / "FWFiles" / (chip + "_demo.KX6"), *bytes) && ok;
  }
  for (const auto& chip : hex) {
    const auto bytes = zisp::pack::MakeDemoHex(chip);
    if (!bytes) std::fprintf(stderr, "zantrel-example-gen: %s is not a 32-bit chip\n", chip.c_str());
    ok = bytes && Write(settings / "FWFiles" / (chip + "_demo.hex"), *bytes) && ok;
  }
  return ok ? 0 : 1;
}
