#pragma once
// Firmware that programs and verifies on a simulated chip: the pattern image
// the tests program, and the files a user would hand to the tool (a KX6 file
// for the 8-bit families, a BIN image for the 32-bit ones).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"
#include "support/temp_folder.h"

namespace zisp::test {

// One catalogue name per family code.
inline const char* ChipNameForFamily(int family) {
  static const char* const kNames[] = {"KX6P7764",  "KX6P7734",  "KX6P7759",   "KX6P7764B", "KX6P7734B",
                                       "KX6P7755B", "KX6P77E89", "KX6P7730C",  "KX6P7713D", "KX48P72x",
                                       "KX48P79x",  "KX48P77x",  "KX6P77E55B", "KX48P71x",  "KX48P72xB"};
  return family >= 0 && family < 15 ? kNames[family] : "";
}

// A random-looking 32-bit image of the given size.
inline std::vector<uint8_t> PatternImage32(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return image;
}

// The 8-bit image a device of this model verifies: random-looking user code
// over its whole memory with the device's resident words, version and code
// option in their places, as a real image has them.
inline std::vector<uint8_t> PatternImage8(const sim::BootloaderModel& model) {
  std::vector<uint8_t> image(model.memorySize());
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + i / 253);
  model.prepareImage(image);
  const auto option = model.codeOption();
  const size_t at = 2 * size_t{model.parameters().codeOptionAddr};
  std::copy(option.begin(), option.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  return image;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A KX6 file: the 256-byte header holding title at its start, then the code.
inline void WriteKx6(const std::filesystem::path& path, std::string_view title,
                     const std::vector<uint8_t>& code) {
  std::string header(256, '\0');
  header.replace(0, title.size(), title);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
}

// The file's bytes as the device must hold them afterwards: for 8-bit chips
// the code part of the KX6 file, for 32-bit chips the BIN image.
struct FirmwareFile {
  std::string path;
  std::vector<uint8_t> code;
};

// app.kx6 or app.bin in dir for the model's chip.
inline FirmwareFile WriteFirmwareFor(const sim::BootloaderModel& model, const std::string& dir) {
  FirmwareFile f;
  if (model.is32Bit()) {
    f.code = PatternImage32(model.parameters().imageSize);
    f.path = dir + "/app.bin";
    WriteBytes(f.path, f.code);
    return f;
  }
  f.code = PatternImage8(model);
  f.path = dir + "/app.kx6";
  WriteKx6(f.path, std::string("       ") + ChipNameForFamily(model.familyCode()) + " ", f.code);
  return f;
}

}  // namespace zisp::test
