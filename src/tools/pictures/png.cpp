// PNG through libpng. Its errors unwind with longjmp, so every call that can
// fail sits in a small function holding no C++ objects that need destroying.
#include <png.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/pictures/codecs.h"

namespace varnix::detail {

namespace {

struct PngSource {
  const char* data;
  size_t size;
  size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->size - src->pos < n) png_error(png, "truncated");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : src_{bytes.data(), bytes.size(), 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ != nullptr) {
      png_set_read_fn(png_, &src_, readFromMemory);
      // The pixel limit is checked by the caller; the format's own limit applies here.
      png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    }
  }
  ~Reader() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  PngSource src_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool readInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

// Every kind of PNG becomes red, green, blue, alpha at its own depth.
bool expandToRgba(png_structp png, png_infop info, bool* deep) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  *deep = depth == 16;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (hasTrns) png_set_tRNS_to_alpha(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns) {
    png_set_filler(png, *deep ? 0xffff : 0xff, PNG_FILLER_AFTER);
  }
  if (*deep && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

}  // namespace

// Read from the header chunk alone: the library would look on for the image
// data, and a file announcing a huge size must be refused by that size.
std::optional<PictureSize> pngSize(std::string_view bytes) {
  constexpr size_t kSignature = 8;
  constexpr size_t kHeaderEnd = kSignature + 4 + 4 + 13 + 4;
  if (bytes.size() < kHeaderEnd) return std::nullopt;
  const auto big32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  if (big32(kSignature) != 13 || bytes.substr(kSignature + 4, 4) != "IHDR") return std::nullopt;
  const std::string_view chunk = bytes.substr(kSignature + 4, 4 + 13);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  if (crc != big32(kSignature + 4 + 4 + 13)) return std::nullopt;
  const uint32_t w = big32(kSignature + 8);
  const uint32_t h = big32(kSignature + 12);
  if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  return PictureSize{static_cast<int>(w), static_cast<int>(h)};
}

std::optional<RgbaImage> decodePng(std::string_view bytes, int64_t maxPixels) {
  Reader r(bytes);
  if (!r.ok() || !readInfo(r.png(), r.info())) return std::nullopt;
  const int64_t w = png_get_image_width(r.png(), r.info());
  const int64_t h = png_get_image_height(r.png(), r.info());
  if (w <= 0 || h <= 0 || w * h > maxPixels) return std::nullopt;
  RgbaImage img;
  if (!expandToRgba(r.png(), r.info(), &img.deep)) return std::nullopt;
  const size_t rowBytes = static_cast<size_t>(w) * (img.deep ? 8 : 4);
  if (png_get_rowbytes(r.png(), r.info()) != rowBytes) return std::nullopt;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.pix.assign(rowBytes * static_cast<size_t>(h), 0);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = img.pix.data() + y * rowBytes;
  if (!readRows(r.png(), rows.data())) return std::nullopt;
  return img;
}

}  // namespace varnix::detail
