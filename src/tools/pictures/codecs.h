#pragma once
// PNG, JPEG and GIF read from memory (the first frame of a GIF), JPEG written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/pictures/image.h"

namespace varnix {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Format and size from the header alone; nothing for an unknown or broken header.
std::optional<PictureSize> pictureSize(std::string_view bytes);

// The whole picture; nothing when it is damaged or has more than `maxPixels`.
std::optional<RgbaImage> decodePicture(std::string_view bytes, int64_t maxPixels);

// A baseline JPEG of the picture; nothing when the encoder fails.
std::optional<std::string> encodeJpeg(const RgbImage& image, int quality);

namespace detail {
std::optional<PictureSize> pngSize(std::string_view bytes);
std::optional<RgbaImage> decodePng(std::string_view bytes, int64_t maxPixels);
std::optional<PictureSize> jpegSize(std::string_view bytes);
std::optional<RgbaImage> decodeJpeg(std::string_view bytes, int64_t maxPixels);
std::optional<PictureSize> gifSize(std::string_view bytes);
std::optional<RgbaImage> decodeGif(std::string_view bytes, int64_t maxPixels);
}  // namespace detail

}  // namespace varnix
