/*
 * Picks the PNG, JPEG or GIF reader by the file's leading signature bytes and passes the bytes to
 * the matching detail function; any other start yields nothing.
 */
#include "tools/pictures/codecs.h"

namespace varnix {

namespace {

enum class Format { Png, Jpeg, Gif, Unknown };

// By the file's own signature, not its name.
Format sniff(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
  // JPEG is recognised by its two-byte start marker alone; whether the rest is sound is left to
  // the decoder.
  if (bytes.starts_with("\xff\xd8")) return Format::Jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Format::Gif;
  return Format::Unknown;
}

}  // namespace

std::optional<PictureSize> pictureSize(std::string_view bytes) {
  switch (sniff(bytes)) {
    case Format::Png: return detail::pngSize(bytes);
    case Format::Jpeg: return detail::jpegSize(bytes);
    case Format::Gif: return detail::gifSize(bytes);
    case Format::Unknown: break;
  }
  return std::nullopt;
}

std::optional<RgbaImage> decodePicture(std::string_view bytes, int64_t maxPixels) {
  switch (sniff(bytes)) {
    case Format::Png: return detail::decodePng(bytes, maxPixels);
    case Format::Jpeg: return detail::decodeJpeg(bytes, maxPixels);
    case Format::Gif: return detail::decodeGif(bytes, maxPixels);
    case Format::Unknown: break;
  }
  return std::nullopt;
}

}  // namespace varnix
