// JPEG through TurboJPEG.
#include <turbojpeg.h>

#include <memory>

#include "tools/pictures/codecs.h"

namespace varnix {

namespace {

struct HandleFree {
  // Releases TurboJPEG handles through tjDestroy.
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleFree>;

struct Header {
  int width = 0;
  int height = 0;
  int colorspace = 0;
};

// Reads only the header; the subsampling is discarded.
std::optional<Header> readHeader(tjhandle h, std::string_view bytes) {
  Header hdr;
  int subsampling = 0;
  if (tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &hdr.width,
                          &hdr.height, &subsampling, &hdr.colorspace) != 0) {
    return std::nullopt;
  }
  return hdr;
}

}  // namespace

namespace detail {

std::optional<PictureSize> jpegSize(std::string_view bytes) {
  Handle h(tjInitDecompress());
  if (!h) return std::nullopt;
  auto hdr = readHeader(h.get(), bytes);
  if (!hdr) return std::nullopt;
  return PictureSize{hdr->width, hdr->height};
}

std::optional<RgbaImage> decodeJpeg(std::string_view bytes, int64_t maxPixels) {
  Handle h(tjInitDecompress());
  if (!h) return std::nullopt;
  auto hdr = readHeader(h.get(), bytes);
  // Zero or negative dimensions are refused before the pixel check.
  if (!hdr || hdr->width <= 0 || hdr->height <= 0) return std::nullopt;
  // The product is taken in 64 bits so large dimensions cannot overflow.
  if (static_cast<int64_t>(hdr->width) * hdr->height > maxPixels) return std::nullopt;
  RgbaImage img{hdr->width, hdr->height, false, {}};
  // Four bytes per pixel fit both RGBA and CMYK output.
  img.pix.resize(static_cast<size_t>(hdr->width) * hdr->height * 4);
  const bool cmyk = hdr->colorspace == TJCS_CMYK || hdr->colorspace == TJCS_YCCK;
  // A truncated or damaged stream is refused even where the library would
  // fill the rest with grey and call it a warning.
  if (tjDecompress2(h.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), img.pix.data(),
                    hdr->width, 0, hdr->height, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0) {
    return std::nullopt;
  }
  if (cmyk) {
    // Such files come from print tools that store the inks inverted.
    for (size_t i = 0; i < img.pix.size(); i += 4) {
      // Multiplies each stored channel by the stored K over 255. Stored (255, 0, 128, 200) gives
      // RGB (200, 0, 100), and alpha is then made opaque.
      const unsigned k = img.pix[i + 3];
      img.pix[i] = static_cast<uint8_t>(img.pix[i] * k / 255);
      img.pix[i + 1] = static_cast<uint8_t>(img.pix[i + 1] * k / 255);
      img.pix[i + 2] = static_cast<uint8_t>(img.pix[i + 2] * k / 255);
      img.pix[i + 3] = 255;
    }
  }
  return img;
}

}  // namespace detail

std::optional<std::string> encodeJpeg(const RgbImage& image, int quality) {
  Handle h(tjInitCompress());
  if (!h || image.width <= 0 || image.height <= 0) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Encodes with 4:2:0 chroma subsampling; the library allocates out.
  const int rc = tjCompress2(h.get(), image.pix.data(), image.width, 0, image.height, TJPF_RGB, &out, &size,
                             TJSAMP_420, quality, 0);
  std::optional<std::string> jpeg;
  if (rc == 0) jpeg.emplace(reinterpret_cast<const char*>(out), size);
  // The output buffer is freed after the copy, whether or not encoding succeeded.
  tjFree(out);
  return jpeg;
}

}  // namespace varnix
