/*
 * Builds test pictures in memory with libpng, the TurboJPEG API and giflib, each writer appending
 * its output to a std::string through a callback. Any library failure aborts the process, so
 * callers never see a half-written picture. pngHeaderOnly assembles a PNG header chunk by hand,
 * with its CRC, and decodeDataUrl turns a prepared JPEG data URL back into packed RGB for checking
 * pixels.
 */
#include "tools/pictures/picture_fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "base/base64.h"

namespace varnix::testing {

namespace {

// libpng's write callback; the io pointer is the output string registered through
// png_set_write_fn.
void appendToString(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing is buffered outside the string, so flushing has nothing to do.
void noFlush(png_structp) {}
// libpng requires its error handler not to return. Aborting ends the run, which is why none of the
// writers set up setjmp.
[[noreturn]] void pngFailed(png_structp, png_const_charp) { std::abort(); }

// Writes the most significant byte first; for example, 13 becomes the four bytes 00 00 00 0D, the
// byte order PNG uses for lengths and sizes.
void putBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Returning n tells giflib that every byte was written.
int appendGif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  return n;
}

}  // namespace

// The pixel buffer starts zeroed and only pixels.size() entries are copied, so any missing
// trailing pixels stay transparent black.
std::string makePng(int width, int height, const std::vector<Rgba>& pixels, bool deep, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendToString, noFlush);
  png_set_IHDR(png, info, width, height, deep ? 16 : 8, PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each RGBA channel takes 1 byte, or 2 in deep mode.
  const size_t channelBytes = deep ? 2 : 1;
  std::vector<uint8_t> data(static_cast<size_t>(width) * height * 4 * channelBytes);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t c[4] = {pixels[i].r, pixels[i].g, pixels[i].b, pixels[i].a};
    for (int k = 0; k < 4; ++k) {
      if (deep) {
        data[(i * 4 + k) * 2] = c[k];  // big-endian 16 bits: c * 257
        data[(i * 4 + k) * 2 + 1] = c[k];
      } else {
        data[i * 4 + k] = c[k];
      }
    }
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // Each row pointer advances by width × 4 × channelBytes; a 40-pixel deep row, for example, is
  // 320 bytes.
  for (int y = 0; y < height; ++y) rows[y] = data.data() + static_cast<size_t>(y) * width * 4 * channelBytes;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes rows exactly as given, already packed for the chosen colour type and bit depth, one
// png_write_row per row and never interlaced.
std::string makePng(const PngLayout& layout) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendToString, noFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  for (const Rgba& c : layout.palette) colours.push_back({c.r, c.g, c.b});
  // A PLTE chunk is written only when a palette is given.
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  if (!layout.trns.empty()) {
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
      // For palette images the tRNS bytes are per-entry alpha values in palette order.
      png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Otherwise the first two bytes form a big-endian key, so {0, 0} becomes 0. Only the grey
      // field of the key is filled.
      key.gray = static_cast<png_uint_16>((layout.trns[0] << 8) | layout.trns[1]);
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  // The row length comes from the total length divided by height; for example, 8 bytes over 2 rows
  // gives 4 bytes per row.
  const size_t rowBytes = layout.rows.size() / static_cast<size_t>(layout.height);
  // The layout is const, while png_write_row takes a non-const pointer, so the rows are written
  // from a copy.
  std::string rows = layout.rows;
  for (int y = 0; y < layout.height; ++y) png_write_row(png, reinterpret_cast<png_bytep>(rows.data() + y * rowBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes the PNG signature, then one IHDR chunk laid out as length, type, data and CRC. No image
// data follows, so a reader can learn the announced size but never any pixels.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string chunk = "IHDR";
  putBig32(chunk, width);
  putBig32(chunk, height);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, default methods, no interlace
  putBig32(out, 13);
  out += chunk;
  // The chunk CRC covers the type and the data but not the length, which is why it is computed
  // over chunk and not over out.
  putBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
  return out;
}

// Both modes take 4 bytes per pixel. A pitch of 0 lets TurboJPEG derive the row length from the
// width, and 4:4:4 at quality 95 keeps colour at full resolution.
std::string makeJpeg(int width, int height, const std::vector<uint8_t>& pixels, bool cmyk) {
  tjhandle h = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  if (tjCompress2(h, pixels.data(), width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGBX, &buf, &size, TJSAMP_444, 95, 0) !=
      0) {
    std::abort();
  }
  std::string out(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  tjDestroy(h);
  return out;
}

std::string makeGif(int width, int height, const std::vector<Rgba>& palette, const GifFrame& first, int transparent,
                    bool second) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendGif, &err);
  // The colour map size is the smallest power of two of at least 2 that holds the palette; 3
  // colours, for example, give 4 entries.
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  for (size_t i = 0; i < palette.size(); ++i) map->Colors[i] = {palette[i].r, palette[i].g, palette[i].b};
  // Asks for the GIF89 format, which the graphics control extension below needs.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_OK) std::abort();
  // The graphics control extension is written once before the first frame, so the transparent
  // index applies to that frame.
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  auto putFrame = [&](const GifFrame& f) {
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr) != GIF_OK) std::abort();
    std::vector<GifPixelType> line(static_cast<size_t>(f.width));
    // Interlaced frames are written in the order of their four passes.
    std::vector<int> order;
    if (f.interlaced) {
      // For a height of 20 the rows are written as 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18,
      // then the odd rows.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < f.height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (const int y : order) {
      // f.indices holds rows top to bottom, so the interlaced order only changes which row is
      // copied next.
      std::memcpy(line.data(), f.indices.data() + static_cast<size_t>(y) * f.width, line.size());
      if (EGifPutLine(gif, line.data(), f.width) != GIF_OK) std::abort();
    }
  };
  putFrame(first);
  // The second frame covers the whole screen with index 0, which lets tests check that only the
  // first frame is shown.
  if (second) putFrame(GifFrame{0, 0, width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)});
  // Closing writes the GIF trailer into out; the colour map is freed only after that.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Aborts unless the URL is a base64 JPEG data URL that decodes. The header gives the size, and the
// pixels are then decompressed into tightly packed RGB rows.
Decoded decodeDataUrl(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) std::abort();
  const auto jpeg = base64Decode(url.substr(prefix.size()));
  if (!jpeg) std::abort();
  tjhandle h = tjInitDecompress();
  Decoded d;
  int sub = 0, space = 0;
  tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), &d.width, &d.height, &sub,
                      &space);
  d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
  if (tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), d.rgb.data(), d.width, 0,
                    d.height, TJPF_RGB, 0) != 0) {
    std::abort();
  }
  tjDestroy(h);
  return d;
}

std::vector<Rgba> plain(int width, int height, Rgba colour) {
  return std::vector<Rgba>(static_cast<size_t>(width) * height, colour);
}

}  // namespace varnix::testing
