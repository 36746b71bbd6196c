// The first frame of a GIF through giflib, drawn onto its logical screen.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/pictures/codecs.h"

namespace varnix::detail {

namespace {

// A read position over a buffer that the caller keeps alive while the GIF is open.
struct GifSource {
  const char* data;
  size_t size;
  size_t pos;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Near the end of the buffer this hands over fewer bytes than asked, and none once it is used
  // up, which shows giflib that the data is truncated. pos never passes size.
  const size_t take = std::min(static_cast<size_t>(n), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};
using Gif = std::unique_ptr<GifFileType, GifClose>;

// DGifOpen reads the screen header at once and returns null when that fails.
Gif open(GifSource& src) {
  int err = 0;
  return Gif(DGifOpen(&src, readFromMemory, &err));
}

// Skips extension blocks up to the first image; the transparent colour of
// the graphic control block in front of it, or -1.
bool seekFirstImage(GifFileType* gif, int* transparent) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
    if (type != EXTENSION_RECORD_TYPE) return false;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    // block[0] is the length byte of the data block; a graphic control block needs 4 data bytes.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      GraphicsControlBlock gcb{};
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) *transparent = gcb.TransparentColor;
    }
    // The remaining sub-blocks must be read through before the next record type; a null block ends
    // them.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
  }
}

}  // namespace

std::optional<PictureSize> gifSize(std::string_view bytes) {
  GifSource src{bytes.data(), bytes.size(), 0};
  Gif gif = open(src);
  if (!gif) return std::nullopt;
  // The logical screen's size, not the first frame's.
  return PictureSize{gif->SWidth, gif->SHeight};
}

std::optional<RgbaImage> decodeGif(std::string_view bytes, int64_t maxPixels) {
  GifSource src{bytes.data(), bytes.size(), 0};
  Gif gif = open(src);
  if (!gif) return std::nullopt;
  const int64_t w = gif->SWidth;
  const int64_t h = gif->SHeight;
  // The product is taken in 64 bits, and a zero or negative size is refused.
  if (w <= 0 || h <= 0 || w * h > maxPixels) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  if (!seekFirstImage(gif.get(), &transparent)) return std::nullopt;
  const GifImageDesc& frame = gif->Image;
  // The frame's local colour table wins over the global one.
  const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  // The frame must lie wholly on the screen, so the row writes below stay inside pix.
  if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
      frame.Left + static_cast<int64_t>(frame.Width) > w || frame.Top + static_cast<int64_t>(frame.Height) > h) {
    return std::nullopt;
  }
  RgbaImage img{static_cast<int>(w), static_cast<int>(h), false, {}};
  img.pix.assign(static_cast<size_t>(w * h * 4), 0);  // uncovered screen stays transparent
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // Interlaced frames arrive in four passes over every 8th, 8th, 4th and 2nd row.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  // With a frame height of 5 and interlacing, rows arrive in the order 0; 4; 2; 1, 3.
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kStart[pass] : 0;
    const int step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK) return std::nullopt;
      // Pixel offset (Top + row) * w + Left, times 4 bytes. With a screen width of 10 and a frame
      // at Left 2, Top 1, row 0 starts at byte (10 + 2) * 4 = 48.
      uint8_t* dst = img.pix.data() + (static_cast<size_t>(frame.Top + row) * w + frame.Left) * 4;
      for (const GifPixelType index : line) {
        // An index beyond the colour table is refused rather than read past Colors.
        if (index >= colors->ColorCount) return std::nullopt;
        // Transparent pixels keep the zeroed alpha. With no transparent colour the value is -1,
        // which never matches an index.
        if (index != transparent) {
          const GifColorType& c = colors->Colors[index];
          dst[0] = c.Red;
          dst[1] = c.Green;
          dst[2] = c.Blue;
          dst[3] = 255;
        }
        dst += 4;
      }
    }
  }
  return img;
}

}  // namespace varnix::detail
