/*
 * Paints the example skin bitmaps and builds demo firmware files, all reproducibly. Drawing works
 * on a Canvas of double-precision colours. A distance function gives each pixel centre's distance
 * to a shape, Panel, Line and Disc turn that distance into anti-aliased coverage for Blend, and
 * ToPicture rounds the result, optionally masking pixels as transparent. EncodeBmp24 writes a
 * Picture as an uncompressed 24-bit BMP. MakeDemoKx6 builds a non-32-bit family's file with its
 * 256-byte header, and MakeDemoHex builds a 32-bit family's image as Intel HEX; both take their
 * filler from a fixed-seed generator.
 */
#include "pack/example_assets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "image/chip_catalogue.h"
#include "sim/bootloader_model.h"

namespace zisp::pack {
namespace {

struct Color {
  double r, g, b;
};

// Channels stay in the range 0-255, held as doubles: 0x102030 gives r 16, g 32, b 48.
Color Hex(uint32_t rgb) {
  return {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
}
// t is clamped to 0-1, so callers can pass raw ratios. Mix(black, white, 0.25) gives 63.75 per
// channel, which is rounded only later, in ToPicture.
Color Mix(Color a, Color b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Pixels are stored row by row in one vector at index y*w+x. at() does no bounds check, while
// Blend ignores pixels off the canvas and alpha at or below zero, so shapes may spill past the
// edges.
class Canvas {
 public:
  Canvas(int w, int h, Color fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill) {}
  int width() const { return w_; }
  int height() const { return h_; }
  Color& at(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
  void Blend(int x, int y, Color c, double alpha) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || alpha <= 0) return;
    at(x, y) = Mix(at(x, y), c, alpha);
  }
  // transparent, when given, needs one entry per pixel in the same order; a masked pixel becomes
  // kTransparent whatever was painted there.
  Picture ToPicture(const std::vector<bool>* transparent = nullptr) const {
    Picture p{w_, h_, {}};
    p.pixels.reserve(px_.size());
    for (size_t i = 0; i < px_.size(); ++i) {
      if (transparent && (*transparent)[i]) {
        p.pixels.push_back(kTransparent);
        continue;
      }
      // Clamping comes before rounding, so 63.75 becomes 64 and values pushed past 255 stay 255.
      auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
      Rgb rgb{channel(px_[i].r), channel(px_[i].g), channel(px_[i].b)};
      if (rgb == kTransparent) rgb.g = 1;  // never the key colour by accident
      p.pixels.push_back(rgb);
    }
    return p;
  }

 private:
  int w_, h_;
  std::vector<Color> px_;
};

// Signed distance from the pixel centre to a rounded rectangle (negative inside).
double RoundedRectDistance(double px, double py, double x0, double y0, double x1, double y1, double r) {
  // cx, cy is the nearest point of the rectangle shrunk by r; when the pixel lies in a corner,
  // this is the centre of that corner's arc.
  const double cx = std::clamp(px, x0 + r, x1 - r);
  const double cy = std::clamp(py, y0 + r, y1 - r);
  const double dx = px - cx, dy = py - cy;
  // Inside the straight bands along the edges, the distance is to the nearer edge. For the 128x35
  // button with r 6, pixel (64.5, 0.5) gives max(-0.5, -34.5) = -0.5.
  if (px > x0 + r && px < x1 - r && py > y0 && py < y1) return std::max(y0 - py, py - y1);
  if (py > y0 + r && py < y1 - r && px > x0 && px < x1) return std::max(x0 - px, px - x1);
  // Everywhere else it is the distance to the corner arc: the button pixel (0.5, 0.5) gives
  // sqrt(5.5*5.5 + 5.5*5.5) - 6, about 1.78, which is outside.
  return std::sqrt(dx * dx + dy * dy) - r;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  // t is the point's projection onto the segment, clamped so that points beyond either end measure
  // to that end.
  const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
  const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

// A filled, anti-aliased rounded panel with a 1-pixel border.
void Panel(Canvas& c, double x0, double y0, double x1, double y1, double r, Color fill, double fillAlpha,
           Color border, double borderAlpha) {
  for (int y = static_cast<int>(y0) - 1; y <= static_cast<int>(y1) + 1; ++y)
    for (int x = static_cast<int>(x0) - 1; x <= static_cast<int>(x1) + 1; ++x) {
      const double d = RoundedRectDistance(x + 0.5, y + 0.5, x0, y0, x1, y1, r);
      // Coverage runs from 1 half a pixel inside the edge to 0 half a pixel outside; a centre
      // exactly on the edge (d = 0) gets 0.5.
      const double inside = std::clamp(0.5 - d, 0.0, 1.0);
      c.Blend(x, y, fill, inside * fillAlpha);
      // The ring peaks at d = -0.5 and reaches zero at d = 0.5 and d = -1.5. It is blended after
      // the fill, so the border sits on top.
      const double ring = std::clamp(1.0 - std::abs(d + 0.5), 0.0, 1.0);
      c.Blend(x, y, border, ring * borderAlpha);
    }
}

void Line(Canvas& c, double ax, double ay, double bx, double by, double width, Color color, double alpha) {
  // The bounding box grows by the stroke width plus one pixel, so the soft edge is not clipped.
  const int xa = static_cast<int>(std::min(ax, bx) - width - 1),
            xb = static_cast<int>(std::max(ax, bx) + width + 1);
  const int ya = static_cast<int>(std::min(ay, by) - width - 1),
            yb = static_cast<int>(std::max(ay, by) + width + 1);
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x) {
      const double d = SegmentDistance(x + 0.5, y + 0.5, ax, ay, bx, by);
      // With width 2, a pixel centre within 0.5 of the segment gets full colour, and coverage
      // falls to zero at 1.5.
      c.Blend(x, y, color, std::clamp(width / 2 + 0.5 - d, 0.0, 1.0) * alpha);
    }
}

void Disc(Canvas& c, double cx, double cy, double r, Color color, double alpha) {
  for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
    for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x) {
      // This uses the same half-pixel ramp as Panel, with coverage 0.5 where the centre lies on
      // the circle.
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
      c.Blend(x, y, color, std::clamp(0.5 - d, 0.0, 1.0) * alpha);
    }
}

// The chip emblem that marks the window: a package with pins and a few
// traces leaving it, drawn faintly into the background.
void ChipEmblem(Canvas& c, double x, double y, double size) {
  const Color line = Hex(0x4C86A6), body = Hex(0x223548);
  for (int side = 0; side < 4; ++side)
    for (int i = 0; i < 5; ++i) {
      // There are five pins per side at 20-80% of the size in 15% steps; for size 54 they sit
      // 10.8, 18.9, 27, 35.1 and 43.2 pixels from the corner.
      const double t = size * (0.2 + 0.15 * i);
      double ax, ay, bx, by;
      switch (side) {
        case 0: ax = x + t, ay = y - 7, bx = ax, by = y; break;
        case 1: ax = x + t, ay = y + size, bx = ax, by = ay + 7; break;
        case 2: ax = x - 7, ay = y + t, bx = x, by = ay; break;
        default: ax = x + size, ay = y + t, bx = ax + 7, by = ay; break;
      }
      Line(c, ax, ay, bx, by, 2.0, line, 0.55);
    }
  // The body is painted after the pins, so it covers their inner ends; the inner square spans
  // 30-70% of the size.
  Panel(c, x, y, x + size, y + size, 6, body, 0.9, line, 0.8);
  Panel(c, x + size * 0.3, y + size * 0.3, x + size * 0.7, y + size * 0.7, 3, Hex(0x2D4A63), 1.0, line, 0.6);
  // Traces to the right and down, ending in round pads.
  const double traces[][6] = {
      {x + size + 7, y + size * 0.35, x + size + 30, y + size * 0.35, x + size + 42, y + size * 0.35 - 12},
      {x + size + 7, y + size * 0.65, x + size + 22, y + size * 0.65, x + size + 34, y + size * 0.65 + 12},
      {x + size * 0.5, y + size + 7, x + size * 0.5, y + size + 24, x + size * 0.5 + 14, y + size + 38},
      {x - 7, y + size * 0.5, x - 26, y + size * 0.5, x - 38, y + size * 0.5 + 12}};
  // Each row holds a start, a bend and an end point. It gives two segments and a pad: a ring of
  // line colour with a body-coloured dot.
  for (const auto& t : traces) {
    Line(c, t[0], t[1], t[2], t[3], 1.6, line, 0.45);
    Line(c, t[2], t[3], t[4], t[5], 1.6, line, 0.45);
    Disc(c, t[4], t[5], 3.2, line, 0.6);
    Disc(c, t[4], t[5], 1.4, body, 0.9);
  }
}

Picture PaintBackground() {
  // Every pixel is set directly in the first loop, so the black fill of the canvas never shows.
  const int w = 600, h = 410;
  Canvas c(w, h, Hex(0x000000));
  const Color top = Hex(0x2A3B4E), bottom = Hex(0x121A23);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Color base = Mix(top, bottom, double(y) / (h - 1));
      // A soft light from the upper left.
      const double glow = std::max(0.0, 1.0 - std::hypot(x - 140.0, y - 60.0) / 420.0);
      // glow falls linearly from 1 at (140, 60) to 0 at 420 pixels away and is then squared. The
      // lightening reaches 22% only at that point and about 5.5% halfway out.
      c.at(x, y) = Mix(base, Hex(0x4A6786), 0.22 * glow * glow);
    }
  // Header band with the title, closed by a rule and an accent line.
  const int band = 34;
  for (int y = 0; y < band; ++y)
    for (int x = 0; x < w; ++x) c.at(x, y) = Mix(Hex(0xF6F8FA), Hex(0xD9E0E8), double(y) / (band - 1));
  for (int x = 0; x < w; ++x) {
    c.at(x, band) = Hex(0xA9B6C3);
    const double fade = 1.0 - double(x) / w;
    const Color accent = Mix(Hex(0x1C8FB0), Hex(0x42BCE0), double(x) / w);
    // The accent rows fade from left to right: the row below the rule gets alpha 1.0 at x = 0 and
    // about 0.35 at x = 599, and the next row gets 45% of that.
    c.Blend(x, band + 1, accent, 0.35 + 0.65 * fade);
    c.Blend(x, band + 2, accent, (0.35 + 0.65 * fade) * 0.45);
  }
  // Panels: the device information and the run (progress bar and log).
  Panel(c, 178, 100, 442, 172, 8, Hex(0x31465C), 0.55, Hex(0x4A6580), 0.8);
  Panel(c, 18, 45, 170, 160, 10, Hex(0x1B2632), 0.35, Hex(0x3A5068), 0.5);
  Panel(c, 16, 182, 584, 398, 10, Hex(0x19232E), 0.75, Hex(0x3A5068), 0.9);
  Line(c, 28, 221, 572, 221, 1.0, Hex(0x3A5068), 0.6);
  // The emblem is drawn after the panels, so its pins and traces lie over them.
  ChipEmblem(c, 492, 76, 54);
  // A thin highlight along the bottom edge.
  for (int x = 0; x < w; ++x) c.Blend(x, h - 1, Hex(0x3B5269), 0.8);
  // No mask is passed, so the background has no transparent pixels.
  return c.ToPicture();
}

struct ButtonStyle {
  uint32_t top, bottom, border, highlight;
  // gloss is the share of white blended into the top row; it fades toward the middle.
  double gloss;
};

Picture PaintButton(int w, int h, const ButtonStyle& s) {
  Canvas c(w, h, Hex(s.top));
  // Each masked pixel is dropped by ToPicture, so the canvas fill under the rounded corners never
  // shows.
  std::vector<bool> transparent(static_cast<size_t>(w) * h, false);
  const double r = 6;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = RoundedRectDistance(x + 0.5, y + 0.5, 0, 0, w, h, r);
      if (d > -0.15) {  // outside the body: the button's own background shows
        transparent[static_cast<size_t>(y) * w + x] = true;
        continue;
      }
      Color fill = Mix(Hex(s.top), Hex(s.bottom), double(y) / (h - 1));
      const int half = h / 2;  // whole rows: the gloss covers the upper half
      // For the 35-pixel buttons half is 17, so rows 0-16 get gloss falling from s.gloss at row 0
      // to about 6% of it at row 16.
      if (y < half) fill = Mix(fill, Hex(0xFFFFFF), s.gloss * (1.0 - double(y) / half));
      c.at(x, y) = fill;
      // The distance bands, traced: d from -1.2 up to -0.15 is the rim. The next pixel inward is
      // lit in the upper half and shaded in the last three rows, and the rest keeps the gradient.
      if (d > -1.2) c.at(x, y) = Mix(fill, Hex(s.border), 0.9);               // rim
      else if (d > -2.2 && y < h / 2) c.Blend(x, y, Hex(s.highlight), 0.55);  // bevel light
      else if (d > -2.2 && y >= h - 3) c.Blend(x, y, Hex(s.border), 0.35);    // bevel shade
    }
  return c.ToPicture(&transparent);
}

Picture PaintExit(bool hover) {
  const int size = 20;
  Canvas c(size, size, Hex(0x000000));
  std::vector<bool> transparent(size * size, false);
  const Color top = Hex(hover ? 0xE8685F : 0x8593A2), bottom = Hex(hover ? 0xB93A33 : 0x5C6978);
  const Color rim = Hex(hover ? 0x8A2520 : 0x465260);
  const double cx = 10, cy = 10, r = 9.6;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Pixels farther out than radius 9.6 around (10, 10) are masked, which leaves a round 20x20
      // button.
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r;
      if (d > -0.15) {
        transparent[y * size + x] = true;
        continue;
      }
      Color fill = Mix(top, bottom, double(y) / (size - 1));
      if (y < 9) fill = Mix(fill, Hex(0xFFFFFF), 0.12 * (1.0 - y / 9.0));
      c.at(x, y) = d > -1.2 ? Mix(fill, rim, 0.85) : fill;
    }
  // The two strokes form the cross and are drawn after the mask is built; anything they paint on a
  // masked pixel is dropped by ToPicture.
  Line(c, 6.4, 6.4, 13.6, 13.6, 2.0, Hex(0xFFFFFF), 0.95);
  Line(c, 13.6, 6.4, 6.4, 13.6, 2.0, Hex(0xFFFFFF), 0.95);
  return c.ToPicture(&transparent);
}

// Appends the low bytes of value, least significant first: Put(out, 54, 4) adds the bytes 36 00 00
// 00 in hex.
void Put(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The parameter row the simulated chip of a family reports for variant 0.
const ChipParameters* DemoRow(const std::string& chipName, bool want32) {
  // Returns null for an unknown name or when the family's width differs from want32; otherwise it
  // returns the family's first-variant row.
  const auto family = FindFamilyCode(chipName);
  if (!family || IsFamily32(*family) != want32) return nullptr;
  return &ChipParametersTable[FamilyProfileTable[*family].firstVariant];
}

// Deterministic filler words, so that rebuilding gives the same files.
uint32_t NextRandom(uint32_t& state) {
  // One linear congruential step modulo 2^32 through unsigned wrap-around. The low 8 bits are
  // dropped, so callers masking with 0x3FFF or taking a byte get bits 8 upward of the state.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

}  // namespace

// The _mo files use the brighter hover styles; all four button pictures are 128x35.
std::vector<SkinFile> PaintExampleSkin() {
  const ButtonStyle start{0x38AACB, 0x1A7593, 0x0F4C61, 0x9ADDF0, 0.10};
  const ButtonStyle startHover{0x52C2E2, 0x2390B2, 0x136A86, 0xC4EEFA, 0.14};
  const ButtonStyle device{0x6E8499, 0x455A70, 0x2C3D4F, 0xB5C6D6, 0.10};
  const ButtonStyle deviceHover{0x869CB3, 0x566E88, 0x35495E, 0xD2DFEA, 0.14};
  return {
      {"Background.bmp", PaintBackground()},
      {"start.bmp", PaintButton(128, 35, start)},
      {"start_mo.bmp", PaintButton(128, 35, startHover)},
      {"DeviceInfo.bmp", PaintButton(128, 35, device)},
      {"DeviceInfo_mo.bmp", PaintButton(128, 35, deviceHover)},
      {"Exit.bmp", PaintExit(false)},
      {"Exit_mo.bmp", PaintExit(true)},
  };
}

std::string EncodeBmp24(const Picture& p) {
  // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes and gets 16, while the
  // 600-pixel background needs 1800, already aligned.
  const uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
  const uint32_t dataSize = rowBytes * static_cast<uint32_t>(p.height);
  std::string out = "BM";
  // The file size counts the 14-byte file header, the 40-byte info header and the pixel data; a
  // reserved word and the pixel offset follow.
  Put(out, 14 + 40 + dataSize, 4);
  Put(out, 0, 4);
  Put(out, 14 + 40, 4);
  // The info header continues with its own size, the width and height, one plane and 24 bits per
  // pixel.
  Put(out, 40, 4);
  Put(out, static_cast<uint32_t>(p.width), 4);
  Put(out, static_cast<uint32_t>(p.height), 4);  // positive: bottom-up rows
  Put(out, 1, 2);
  Put(out, 24, 2);
  Put(out, 0, 4);  // BI_RGB
  Put(out, dataSize, 4);
  Put(out, 2835, 4);  // 72 dots per inch
  Put(out, 2835, 4);
  // There is no palette, so the colours-used and important-colours fields are 0.
  Put(out, 0, 4);
  Put(out, 0, 4);
  // Rows go bottom first to match the positive height, and each pixel is written in blue, green,
  // red order.
  for (int y = p.height - 1; y >= 0; --y) {
    const size_t start = out.size();
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = p.at(x, y);
      out += static_cast<char>(c.b);
      out += static_cast<char>(c.g);
      out += static_cast<char>(c.r);
    }
    // Each row is padded with zeros up to rowBytes, measured from where the row started.
    out.append(rowBytes - (out.size() - start), '\0');
  }
  return out;
}

std::optional<std::string> MakeDemoKx6(const std::string& chipName) {
  const ChipParameters* row = DemoRow(chipName, false);
  if (!row) return std::nullopt;
  const FamilyCode family = *FindFamilyCode(chipName);
  // The file is the 256-byte header plus codeBytes of image, so it comes to exactly row->imageSize
  // bytes.
  const size_t codeBytes = row->imageSize - 256;
  std::string code(codeBytes, '\xFF');
  // The seed depends on the family, so each family gets its own filler, yet every rebuild produces
  // the same bytes.
  uint32_t state = 0x5EED0000u + static_cast<uint32_t>(family);
  auto putWord = [&](size_t word, uint16_t value) {
    // A word is stored low byte first at byte 2*word. Words whose high byte would land at or past
    // codeBytes are skipped, so a short image drops them instead of overrunning.
    if (2 * word + 1 >= codeBytes) return;
    code[2 * word] = static_cast<char>(value & 0xFF);
    code[2 * word + 1] = static_cast<char>(value >> 8);
  };
  // User code: instruction words from the program start.
  for (size_t w = 0x10; w < 0x10 + 0x5F0; ++w) putWord(w, static_cast<uint16_t>(NextRandom(state) & 0x3FFF));
  // The boot loader's area: its code words.
  for (size_t w = row->userCodeBytes / 2; w < row->versionWordAddr; ++w)
    putWord(w, static_cast<uint16_t>(NextRandom(state) & 0x3FFF));
  // Code option as the simulated chip leaves the factory.
  sim::BootloaderConfig chip;
  // The code option bytes go to byte 2*codeOptionAddr, the word address turned into a byte offset,
  // and bytes past codeBytes are left out.
  chip.familyCode = static_cast<int>(family);
  for (size_t i = 0; i < chip.codeOption.size(); ++i)
    if (2 * row->codeOptionAddr + i < codeBytes)
      code[2 * row->codeOptionAddr + i] = static_cast<char>(chip.codeOption[i]);
  // The words a chip keeps while it is programmed (its boot loader's resident
  // words at the start of memory, the version it reports) are those of the
  // default simulated chip, so that the demo file programs and verifies there,
  // as a file made for a real chip carries that chip's words.
  sim::BootloaderModel(chip).prepareImage(std::span(reinterpret_cast<uint8_t*>(code.data()), code.size()));

  // The sum is taken after prepareImage has changed the image, so it covers the bytes actually
  // written out; only its low 16 bits go into the header.
  uint32_t sum = 0;
  for (const char c : code) sum += static_cast<uint8_t>(c);
  // The buffer is zero-filled and copied whole, so the header is always 256 bytes, padded with
  // zeros. The text holds two right-aligned 15-wide fields and five 8-digit hex words: sum, code
  // size, user code size and two zeros.
  char header[256] = {};
  std::snprintf(header, sizeof header, "%15s %15s %08X%08X%08X%08X%08X", chipName.c_str(), "1.00:0001",
                sum & 0xFFFF, static_cast<unsigned>(codeBytes), static_cast<unsigned>(row->userCodeBytes), 0u,
                0u);
  return std::string(header, sizeof header) + code;
}

std::optional<std::string> MakeDemoHex(const std::string& chipName) {
  // Only a 32-bit family's name produces a file; the row itself is not used.
  if (!DemoRow(chipName, true)) return std::nullopt;
  std::vector<uint8_t> image;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Vector table: initial stack pointer, reset, then the exception and
  // interrupt handlers (odd addresses: Thumb code).
  put32(0x20002000);
  put32(0x00000101);
  for (int i = 2; i < 48; ++i) put32(i < 16 ? 0x00000181 : 0x00000189);
  // The 48 vector words take 192 bytes and are padded with 0xFF to 0x100; filler then grows the
  // image to 0xC00, that is 3072 bytes.
  image.resize(0x100, 0xFF);
  uint32_t state = 0xC0DE0001u;
  while (image.size() < 0xC00) image.push_back(static_cast<uint8_t>(NextRandom(state)));

  // An extended linear address record sets the upper 16 address bits to zero, so the 16-bit
  // addresses of the data records are absolute.
  std::string hex = ":020000040000FA\r\n";
  char line[80];
  // There is one data record per 16 bytes. Since 0xC00 divides evenly all 192 records are full,
  // and min only guards a shorter last record.
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t n = std::min<size_t>(16, image.size() - at);
    // The checksum starts with the count and both address bytes, and record type 00 adds nothing:
    // for at = 0x10 that is 16 + 0 + 16 = 32.
    uint8_t sum = static_cast<uint8_t>(n + (at >> 8) + (at & 0xFF));
    int len =
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
    for (size_t i = 0; i < n; ++i) {
      len += std::snprintf(line + len, sizeof line - len, "%02X", image[at + i]);
      sum = static_cast<uint8_t>(sum + image[at + i]);
    }
    // The checksum is the two's complement of the byte sum, so the whole record adds up to zero
    // modulo 256; a sum of 0 gives 00.
    std::snprintf(line + len, sizeof line - len, "%02X\r\n", static_cast<uint8_t>(0x100 - sum) & 0xFF);
    hex += line;
  }
  // This is the end-of-file record.
  hex += ":00000001FF\r\n";
  return hex;
}

}  // namespace zisp::pack
