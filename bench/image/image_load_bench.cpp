// Load time of full-size images: a HEX file covering all 64 KiB of
// an image's CodeBuffer32 (16-byte records, as the usual tools write them) and a
// complete KX6 file of the largest 8-bit chips (0x8100 bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "image/hex_bin_image.h"
#include "image/kx6_file.h"

namespace fs = std::filesystem;

namespace {

// Writes a full HEX file and a full KX6 file into a per-process temporary folder, then times
// loading them again and again into one FirmwareImage, and also times the KX6 loader on the same
// bytes held in memory. benchFolder creates the folder on its first call and returns the same path
// afterwards; main removes it only after every benchmark has run. A failed load, or a HEX load
// that stores other than 0x10000 bytes, marks the run as an error but the loop goes on.
fs::path benchFolder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zisp_bench_image_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path writeFullHex() {
  const fs::path path = benchFolder() / "full.hex";
  std::ofstream out(path, std::ios::binary);
  char line[64];
  // 4096 records of 16 bytes cover addresses 0x0000 to 0xFFFF.
  for (unsigned address = 0; address < 0x10000; address += 16) {
    // The checksum starts from the count byte 16 and both address bytes; record type 00 adds
    // nothing.
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    out << ":10"
        << std::string(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%04X00", address)));
    for (unsigned i = 0; i < 16; ++i) {
      // For address 0x10 and i = 2 the byte is 0x10 + 14 = 0x1E.
      const unsigned byte = (address + i * 7) & 0xFF;
      sum += byte;
      out << std::string(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%02X", byte)));
    }
    // The outer mask turns 0x100 into 00 when the sum's low byte is zero.
    out << std::string(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%02X\r\n",
                                                               (0x100 - (sum & 0xFF)) & 0xFF)));
  }
  out << ":00000001FF\r\n";
  return path;
}

std::string fullKx6Bytes() {
  std::string bytes(0x8100, '\0');
  // snprintf writes at most kKx6HeaderSize - 1 characters and a terminating null into the header.
  std::snprintf(bytes.data(), zisp::kKx6HeaderSize, "%15s %15s ", "KX6P77E55B", "1.44:0001");
  for (size_t i = zisp::kKx6HeaderSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  return bytes;
}

fs::path writeFullKx6() {
  const fs::path path = benchFolder() / "full.KX6";
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // load reads it.
  std::ofstream(path, std::ios::binary) << fullKx6Bytes();
  return path;
}

void BM_LoadFullHexImage(benchmark::State& state) {
  const fs::path path = writeFullHex();
  zisp::FirmwareImage image;
  for (auto _ : state) {
    const zisp::HexParseResult r = zisp::LoadHexImage(image.code, path, 9);
    if (!r.ok || r.bytesStored != 0x10000) state.SkipWithError("HEX image did not load");
    benchmark::DoNotOptimize(image.code.CodeBuffer32.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_LoadFullHexImage)->Unit(benchmark::kMicrosecond);

void BM_LoadFullKx6Image(benchmark::State& state) {
  const fs::path path = writeFullKx6();
  zisp::FirmwareImage image;
  for (auto _ : state) {
    // Load File's header test, then the reload that every run does.
    if (!zisp::LoadKx6File(image, "KX6P77E55B", path).ok || !zisp::ReloadKx6Image(image).ok)
      state.SkipWithError("KX6 image did not load");
    benchmark::DoNotOptimize(image.code.CodeBuffer8.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x8100);
}
BENCHMARK(BM_LoadFullKx6Image)->Unit(benchmark::kMicrosecond);

// The same on bytes already in memory: the loader's own share, without the
// file system.
void BM_LoadFullKx6Bytes(benchmark::State& state) {
  const std::string text = fullKx6Bytes();
  // The span only views text's storage, so text must outlive the loop.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string chip = "KX6P77E55B";
  zisp::FirmwareImage image;
  for (auto _ : state) {
    if (!zisp::LoadKx6Image(image, chip, bytes).ok || !zisp::ReloadKx6Image(image, bytes).ok)
      state.SkipWithError("KX6 image did not load");
    benchmark::DoNotOptimize(image.code.CodeBuffer8.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x8100);
}
BENCHMARK(BM_LoadFullKx6Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(benchFolder());
  return 0;
}
