#pragma once
// Firmware files that program and verify on a given simulated chip, written
// as a user would hand them to zantrel-isp-cli: a KX6 file for the 8-bit
// families, a BIN image for the 32-bit ones.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"

namespace zisp::test {

// One catalogue name per family code.
inline const char* ChipNameForFamily(int family) {
  static const char* const kNames[] = {"KX6P7764",  "KX6P7734",  "KX6P7759",   "KX6P7764B", "KX6P7734B",
                                       "KX6P7755B", "KX6P77E89", "KX6P7730C",  "KX6P7713D", "KX48P72x",
                                       "KX48P79x",  "KX48P77x",  "KX6P77E55B", "KX48P71x",  "KX48P72xB"};
  return family >= 0 && family < 15 ? kNames[family] : "";
}

// The file's bytes as the device must hold them afterwards: for 8-bit chips
// the code part of the KX6 file (the device's resident words, version and
// code option included), for 32-bit chips the BIN image.
struct FirmwareFile {
  std::string path;
  std::vector<uint8_t> code;
};

inline FirmwareFile WriteFirmwareFor(const sim::BootloaderModel& model, const std::string& dir) {
  FirmwareFile f;
  const ChipParameters& row = model.parameters();
  if (model.is32Bit()) {
    f.code.resize(row.imageSize);
    for (size_t i = 0; i < f.code.size(); ++i) f.code[i] = static_cast<uint8_t>(i * 7 + i / 251);
    f.path = dir + "/app.bin";
    std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(f.code.data()),
                                                  static_cast<std::streamsize>(f.code.size()));
    return f;
  }
  f.code.resize(model.memorySize());
  for (size_t i = 0; i < f.code.size(); ++i) f.code[i] = static_cast<uint8_t>(i * 11 + i / 253);
  model.prepareImage(f.code);
  const auto option = model.codeOption();
  const size_t at = 2 * size_t{row.codeOptionAddr};
  std::copy(option.begin(), option.end(), f.code.begin() + static_cast<std::ptrdiff_t>(at));
  std::string header(256, '\0');
  const std::string name = std::string("       ") + ChipNameForFamily(model.familyCode()) + " ";
  header.replace(0, name.size(), name);
  f.path = dir + "/app.kx6";
  std::ofstream out(f.path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(f.code.data()), static_cast<std::streamsize>(f.code.size()));
  return f;
}

// A private folder for the length of a test.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zisp-kernel-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zisp::test
