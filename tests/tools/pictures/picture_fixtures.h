#pragma once
// Pictures made in the test with the real encoders, so no binary fixtures live in the repository.
#include <cstdint>
#include <string>
#include <vector>

namespace varnix::testing {

struct Rgba {
  uint8_t r, g, b, a;
};

// A PNG of 8-bit RGBA pixels, row after row; `deep` writes 16 bits per
// channel, `interlaced` the seven-pass form.
std::string makePng(int width, int height, const std::vector<Rgba>& pixels, bool deep = false, bool interlaced = false);
// A PNG of any colour type and depth from packed rows as the format stores
// them, with an optional palette and transparency chunk.
struct PngLayout {
  int width = 0, height = 0, colorType = 0, bitDepth = 8;
  std::string rows;  // height rows of packed samples, big-endian
  std::vector<Rgba> palette;
  std::vector<uint8_t> trns;  // raw tRNS chunk bytes
};
std::string makePng(const PngLayout& layout);
// Signature and header chunk only, announcing any size.
std::string pngHeaderOnly(uint32_t width, uint32_t height);

// A JPEG of opaque pixels (alpha ignored); `cmyk` stores inverted CMYK pixels given as 4 bytes each.
std::string makeJpeg(int width, int height, const std::vector<uint8_t>& pixels, bool cmyk = false);

// A GIF whose screen is `width` × `height` and whose first frame covers the
// rectangle at (left, top) with palette indices; index `transparent` (or -1)
// is see-through. `second` adds another frame of index 0 everywhere.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;
  bool interlaced = false;
};
std::string makeGif(int width, int height, const std::vector<Rgba>& palette, const GifFrame& first, int transparent,
                    bool second = false);

// A picture decoded back from the prepared "data:" address, 3 bytes per pixel.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  Rgba at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
  }
};
Decoded decodeDataUrl(const std::string& url);

// A picture of the given size with every pixel the same.
std::vector<Rgba> plain(int width, int height, Rgba colour);

}  // namespace varnix::testing
