#pragma once
// Picture files prepared for the chat and the model: checked, scaled and
// sent as JPEG "data:" addresses.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/beneath.h"
#include "base/error.h"

namespace varnix {

inline constexpr int64_t kPictureMaxBytes = 15728640;
inline constexpr int64_t kPictureMaxPixels = 60000000;
inline constexpr int kPictureLongestSide = 1400;
inline constexpr int kPictureQuality = 82;

// By the extension of the last path segment: .png, .jpg, .jpeg or .gif.
bool isPicture(std::string_view path);

struct Picture {
  std::string dataUrl;  // "data:image/jpeg;base64,…"
  int width = 0;        // of the file, before scaling
  int height = 0;
};

// Size and pixel count are checked before the picture is decoded.
Result<Picture> picture(const BeneathPath& file);
// The same for a picture's bytes from elsewhere (an MCP server's answer).
Result<Picture> pictureFromBytes(std::string bytes);

// The reading tool's result for a picture of the folder `root`. The prepared
// picture goes to `addPic` (the toolbox's pending pictures); nothing is added
// on failure.
Result<std::string> readPicture(const std::filesystem::path& root, const std::filesystem::path& absolute,
                                const std::function<void(std::string)>& addPic);

}  // namespace varnix
