#pragma once
// The example package's own material, generated at build time: the skin
// pictures (24-bit bitmaps, magenta where the button's background shows
// through) and demo firmware for the simulated chips.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zisp::pack {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kTransparent{255, 0, 255};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row from the top
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct SkinFile {
  std::string name;  // file name below Settings/Image
  Picture picture;
};

// The seven pictures, named as the example archive stores them (Start and
// its hover picture in lower case, as the archives of the other platform do).
std::vector<SkinFile> PaintExampleSkin();

// A 24-bit uncompressed bitmap file (bottom-up rows padded to 4 bytes).
std::string EncodeBmp24(const Picture& picture);

// A complete KX6 file for an 8-bit chip: header naming the chip, demo user
// code, and the resident boot-loader words, version and code option of a
// default simulated chip of the family (variant 0), so that the file programs
// and verifies on such a chip. nullopt for an unknown or 32-bit chip.
std::optional<std::string> MakeDemoKx6(const std::string& chipName);

// An Intel HEX file of a small 32-bit flash image that starts with a vector
// table. nullopt for an unknown or 8-bit chip.
std::optional<std::string> MakeDemoHex(const std::string& chipName);

}  // namespace zisp::pack
