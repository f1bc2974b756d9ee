// ui-sim-image FAMILY IN.KX6 OUT.KX6
// Gives a KX6 file the boot-loader words that a simulated chip of that family
// keeps in its memory (its resident head and version), so that the simulated
// chip verifies the file once programmed. Used by scripts/screenshots.sh to
// run the example firmware against zantrel-isp-sim.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/bootloader_model.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui-sim-image FAMILY IN.KX6 OUT.KX6\n");
    return 2;
  }
  zisp::sim::BootloaderConfig config;
  config.familyCode = std::atoi(argv[1]);
  const zisp::sim::BootloaderModel model(config);
  if (model.is32Bit()) {
    std::fprintf(stderr, "family %d has no KX6 files\n", config.familyCode);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 256 + model.memorySize()) {
    std::fprintf(stderr, "%s is not a complete KX6 file for family %d\n", argv[2], config.familyCode);
    return 1;
  }
  model.prepareImage(std::span<uint8_t>(file.data() + 256, model.memorySize()));
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return out ? 0 : 1;
}
