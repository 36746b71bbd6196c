#pragma once
// Decoded pictures in memory and the scaling step that prepares them.
#include <cstdint>
#include <vector>

namespace varnix {

// Red, green, blue, alpha per pixel, not premultiplied; 8 bits per channel,
// or 16 bits in the machine's byte order when `deep` is set.
struct RgbaImage {
  int width = 0;
  int height = 0;
  bool deep = false;
  std::vector<uint8_t> pix;
};

// Opaque red, green, blue per pixel, 8 bits each.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pix;
};

// Scales the longer side down to `longest` by averaging the source box behind
// each target pixel, and flattens transparency onto white.
RgbImage shrink(const RgbaImage& image, int longest);

}  // namespace varnix
