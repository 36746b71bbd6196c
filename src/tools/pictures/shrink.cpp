/*
 * Scales an RGBA picture down to an RGB picture laid over white, by box averaging. shrink picks a
 * target size whose longer side is at most `longest` and keeps the aspect ratio. scale then sums
 * each target pixel's source rectangle in premultiplied 16-bit units and composites the average
 * over white. One loop serves 8-bit and 16-bit sources; the Deep flag picks the stride and the
 * pixel reader.
 */
#include <algorithm>
#include <cstring>

#include "tools/pictures/image.h"

namespace varnix {

namespace {

// Premultiplied 16-bit channels of one pixel, as the averaging needs them.
struct Premultiplied {
  uint64_t r, g, b, a;
};

// Widens by 257 so that 255 becomes 65535, then premultiplies by alpha. For example, value 255 at
// alpha 128 gives 255*257*128/255 = 32896, which equals the alpha 128*257.
inline Premultiplied pixel8(const uint8_t* p) {
  const uint64_t a = p[3];
  return {p[0] * 257u * a / 255, p[1] * 257u * a / 255, p[2] * 257u * a / 255, a * 257};
}

// Channels are native-order 16-bit values, copied out with memcpy so the source needs no
// alignment; colour is premultiplied by alpha/65535.
inline Premultiplied pixel16(const uint8_t* p) {
  uint16_t c[4];
  std::memcpy(c, p, sizeof c);
  const uint64_t a = c[3];
  return {c[0] * a / 65535, c[1] * a / 65535, c[2] * a / 65535, a};
}

template <bool Deep>
RgbImage scale(const RgbaImage& img, int newWidth, int newHeight) {
  constexpr size_t kStride = Deep ? 8 : 4;
  const int64_t w = img.width;
  const int64_t h = img.height;
  RgbImage out{newWidth, newHeight, std::vector<uint8_t>(static_cast<size_t>(newWidth) * newHeight * 3)};
  uint8_t* dst = out.pix.data();
  for (int64_t y = 0; y < newHeight; ++y) {
    // Source rows run from y0 up to but not including y1. With h=10 and newHeight=3 the boxes are
    // 0..3, 3..6 and 6..10; the max keeps at least one row when the sizes are equal.
    const int64_t y0 = y * h / newHeight;
    const int64_t y1 = std::max(y0 + 1, (y + 1) * h / newHeight);
    for (int64_t x = 0; x < newWidth; ++x) {
      const int64_t x0 = x * w / newWidth;
      const int64_t x1 = std::max(x0 + 1, (x + 1) * w / newWidth);
      Premultiplied sum{0, 0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = img.pix.data() + static_cast<size_t>(sy * w) * kStride;
        for (int64_t sx = x0; sx < x1; ++sx) {
          const Premultiplied p = Deep ? pixel16(row + sx * kStride) : pixel8(row + sx * kStride);
          sum.r += p.r;
          sum.g += p.g;
          sum.b += p.b;
          sum.a += p.a;
        }
      }
      // The number of source pixels in the box, used to average every sum.
      const uint64_t n = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
      // a minus a colour's average is how far that premultiplied colour falls short of white.
      // Dividing by 256 maps it to 8 bits: opaque black gives 255-65535/256 = 0, and a fully
      // transparent box gives 255.
      const uint64_t a = sum.a / n;
      // Over white: what the alpha leaves uncovered shows white.
      *dst++ = static_cast<uint8_t>(255 - (a - sum.r / n) / 256);
      *dst++ = static_cast<uint8_t>(255 - (a - sum.g / n) / 256);
      *dst++ = static_cast<uint8_t>(255 - (a - sum.b / n) / 256);
    }
  }
  return out;
}

}  // namespace

RgbImage shrink(const RgbaImage& image, int longest) {
  const int w = image.width;
  const int h = image.height;
  const int larger = std::max(w, h);
  int newWidth = w;
  int newHeight = h;
  if (larger > longest) {
    // Computed in int64_t so that w*longest cannot overflow. For 4000x3000 with longest 1000 this
    // gives 1000x750; the max of 1 keeps very thin pictures at least one pixel wide.
    newWidth = std::max<int>(1, static_cast<int>(static_cast<int64_t>(w) * longest / larger));
    newHeight = std::max<int>(1, static_cast<int>(static_cast<int64_t>(longest) * h / larger));
  }
  return image.deep ? scale<true>(image, newWidth, newHeight) : scale<false>(image, newWidth, newHeight);
}

}  // namespace varnix
