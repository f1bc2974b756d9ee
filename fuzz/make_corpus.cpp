// Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) from
// the tests' data files and from the fixtures the tests build in code. Run
// by hand after a change to an input format, from the repository root:
//   build-fuzz/fuzz/make_fuzz_corpus .
// The files are committed; the test script starts each target from them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_utf16.h"
#include "pack/zip_writer.h"
#include "package/package_container.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

void Write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// "06 00 FF 09 ..." as the hid tests keep their report descriptors.
Bytes FromHexText(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// A KX6 header as the KX6 tools write it: the name right-aligned in 15 characters.
Bytes Kx6File(const char* chip, size_t codeBytes) {
  char header[257] = {};
  std::snprintf(header, sizeof header, "%15s %15s %s", chip, "1.44:0001",
                "0123ABCD0123ABCD0123ABCD0123ABCD0123ABCD");
  Bytes file(header, header + 256);
  for (size_t i = 0; i < codeBytes; ++i) file.push_back(static_cast<uint8_t>(i * 7 + 3));
  return file;
}

Bytes WithLead(uint8_t lead, const Bytes& rest) {
  Bytes out{lead};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes Utf16Bytes(std::string_view text) { return FromText(zisp::Utf8ToUtf16Le(text)); }

// The package settings form: UTF-16LE with a byte-order mark and CRLF line ends.
Bytes Utf16Settings(const std::string& utf8) {
  std::string crlf;
  for (const char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return FromText(std::string("\xFF\xFE", 2) + zisp::Utf8ToUtf16Le(crlf));
}

struct ZipEntry {
  std::string name;
  std::string data;  // none for a folder (name ends with '/')
  bool stored = false;
};

Bytes Zip(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
  zisp::pack::ZipWriter zip;
  if (!zip.Open(scratch)) std::exit(1);
  for (const ZipEntry& e : entries) {
    const bool ok =
        e.name.back() == '/'
            ? zip.AddFolder(e.name, zisp::pack::DosDateTime(2024, 5, 1, 12, 0, 0))
            : zip.AddFile(e.name, e.data, zisp::pack::DosDateTime(2024, 5, 1, 12, 0, 0), e.stored);
    if (!ok) std::exit(1);
  }
  if (!zip.Close()) std::exit(1);
  Bytes bytes = ReadFile(scratch);
  fs::remove(scratch);
  return bytes;
}

Bytes Package(const std::vector<zisp::PackageResource>& resources) {
  Bytes program(300);  // a stand-in for the window program the container is appended to
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7);
  const auto container = zisp::BuildContainer(resources);
  if (!container) std::exit(1);
  program.insert(program.end(), container->begin(), container->end());
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s REPOSITORY_ROOT\n", argv[0]);
    return 64;
  }
  const fs::path root = argv[1];
  const fs::path out = root / "fuzz" / "corpus";
  const fs::path tests = root / "tests";

  // hex: the image tests' sample and the record types the parser knows.
  Write(out / "hex" / "sample.hex", ReadFile(tests / "image" / "data" / "sample.hex"));
  Write(out / "hex" / "segments.hex",
        FromText(":020000021000EC\n:0400000001020304F2\n:020000040001F9\n:04000000AABBCCDD0A\n"
                 ":0400000300001000E9\n:00000001FF\n"));

  // kx6: first byte = length of the chip name taken from "KX6P77E55B", the rest the file.
  const std::string small = "small.kx6";
  Write(out / "kx6" / "small-matching", WithLead(10, ReadFile(tests / "image" / "data" / small)));
  Write(out / "kx6" / "small-other-chip", WithLead(10, Kx6File("KX6P7764", 64)));
  Write(out / "kx6" / "header-only", WithLead(10, Kx6File("KX6P77E55B", 0)));
  Write(out / "kx6" / "short-name", WithLead(4, Kx6File("KX6P77E55B", 300)));

  // ini: the example package's settings in both encodings the reader takes.
  const Bytes example = ReadFile(root / "examples" / "package" / "UISettings.ini");
  Write(out / "ini" / "example-utf8.ini", example);
  Write(out / "ini" / "example-utf16.ini", Utf16Settings(std::string(example.begin(), example.end())));
  Write(out / "ini" / "rolling.ini", FromText("\xEF\xBB\xBF[Rolling Code]\r\nCount=0000ABCD\r\nStep=1\r\n"));

  // report_descriptor: the hid tests' descriptors as bytes.
  for (const auto& entry : fs::directory_iterator(tests / "hid" / "data")) {
    if (entry.path().extension() != ".hex") continue;
    const Bytes text = ReadFile(entry.path());
    Write(out / "report_descriptor" / entry.path().stem(),
          FromHexText(std::string(text.begin(), text.end())));
  }

  // container: packages as the package tests build them.
  using zisp::PackageResource;
  Write(out / "container" / "resources",
        Package({{zisp::kResTypeRcData, zisp::kResImage, {1, 2, 3, 4, 5}},
                 {zisp::kResTypeRcData, zisp::kResChipName, Utf16Bytes("KX48P72x")},
                 {zisp::kResTypeRcData, zisp::kResCodeSecurity, {2}},
                 {zisp::kResTypeBinary, zisp::kResBinaryBlob, {9, 9}},
                 {zisp::kResTypeRcData, zisp::kResPid, {}}}));
  Write(out / "container" / "texts",
        Package({{zisp::kResTypeRcData, zisp::kResPassword, Utf16Bytes("40917263")},
                 {zisp::kResTypeRcData, zisp::kResVid, Utf16Bytes("0C45")},
                 {zisp::kResTypeRcData, zisp::kResPid, Utf16Bytes("7900")},
                 {zisp::kResTypeRcData, zisp::kResBuildTime, Utf16Bytes("2024/05/01 12:00")}}));
  Write(out / "container" / "tool-marker", Package(zisp::ToolMarkerResources()));

  // unzip: settings archives as the unzipper tests build them, a folder
  // entry, a stored entry, backslash names and a name that climbs out.
  const fs::path scratch = fs::temp_directory_path() / "make_fuzz_corpus.zip";
  Write(out / "unzip" / "settings.zip",
        Zip(scratch, {{"Settings/", ""},
                      {"Settings/UISettings.ini", "[UISettings]\nISPTitle=Update\n"},
                      {"Settings/Image/Exit.bmp", "BM stored as it is", true}}));
  Write(out / "unzip" / "backslash.zip",
        Zip(scratch, {{"Settings\\UISettings.ini", "a"}, {"Settings\\FWFiles\\demo.hex", ":00000001FF\n"}}));
  Write(out / "unzip" / "escape.zip", Zip(scratch, {{"../escape.txt", "x"}, {"Settings/ok.txt", "y"}}));

  // vbus_session: request lines of the bus protocol tests.
  Write(out / "vbus_session" / "exchange",
        FromText("LIST\nOPEN vhid#VID_0C45&PID_7300#sim-0#hid rw\nSETF 1 003d91b7e4062c8f5b\nGETF 1 9 0\n"
                 "GETF 1 3 0\nCLOSE 1\nCLOSE 1\n"));
  Write(
      out / "vbus_session" / "refusals",
      FromText("GETF 1 0 0\nGETF 1 9 256\nSETF 1 -\nSETF 1 zz\nOPEN vhid#VID_0C45&PID_7300#sim-0#hid query\n"
               "OPEN vhid#VID_0C45&PID_7300#absent#hid rw\nLIST extra\nSETF  1 00\n\n"));
  return 0;
}
