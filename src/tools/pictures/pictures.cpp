/*
 * Turns picture files, or picture bytes from elsewhere, into JPEG data addresses for the chat.
 * picture opens the file beneath the project folder and reads at most one byte past the limit.
 * pictureFromBytes checks the byte count, header size and pixel count before the full decode, then
 * scales the picture and encodes it again. readPicture wraps this for the reading tool and hands
 * the address to a callback.
 */
#include "tools/pictures/pictures.h"

#include "base/base64.h"
#include "base/file_read.h"
#include "tools/files/file_text.h"
#include "tools/paths.h"
#include "tools/pictures/codecs.h"

namespace varnix {

bool isPicture(std::string_view path) {
  // rfind returning npos makes the start 0, so a name without a slash is used whole.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A name without a dot is no picture; ".png" alone counts as one.
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

Result<Picture> picture(const BeneathPath& file) {
  auto opened = openFileBeneath(file);
  if (!opened) return fail(opened.error());
  const auto tooBig = [](int64_t size) { return fail("das Bild ist zu groß (" + humanSize(size) + ")"); };
  // Only a regular file's reported size is checked up front; other kinds rely on the read limit.
  if (opened->regular() && opened->size > kPictureMaxBytes) return tooBig(opened->size);
  // One byte more than allowed shows a file that grew after the look-up.
  auto bytes = readOpened(*opened, file.absolute(), static_cast<size_t>(kPictureMaxBytes) + 1);
  if (!bytes) return fail(bytes.error());
  return pictureFromBytes(std::move(*bytes));
}

Result<Picture> pictureFromBytes(std::string bytes) {
  // Also catches the one extra byte read from a file that grew.
  if (static_cast<int64_t>(bytes.size()) > kPictureMaxBytes) {
    return fail("das Bild ist zu groß (" + humanSize(static_cast<int64_t>(bytes.size())) + ")");
  }
  const auto size = pictureSize(bytes);
  // A header giving zero width or height is refused like an unreadable one.
  if (!size || size->width <= 0 || size->height <= 0) {
    return fail("das Bild ist beschädigt oder in einem unbekannten Format");
  }
  if (static_cast<int64_t>(size->width) * size->height > kPictureMaxPixels) {
    return fail("das Bild ist zu groß (" + std::to_string(size->width) + " × " + std::to_string(size->height) + ")");
  }
  auto image = decodePicture(bytes, kPictureMaxPixels);
  if (!image) return fail("das Bild ist beschädigt");
  // Frees the file's bytes before scaling and encoding, lowering peak memory.
  bytes.clear();
  bytes.shrink_to_fit();
  auto jpeg = encodeJpeg(shrink(*image, kPictureLongestSide), kPictureQuality);
  if (!jpeg) return fail("das Bild ist beschädigt");
  // The width and height come from the file, not the scaled picture.
  return Picture{"data:image/jpeg;base64," + base64Encode(*jpeg), size->width, size->height};
}

Result<std::string> readPicture(const std::filesystem::path& root, const std::filesystem::path& absolute,
                                const std::function<void(std::string)>& addPic) {
  const std::string shown = rel(root, absolute);
  auto pic = picture(beneathOf(root, absolute));
  // The error is prefixed with the project-relative path.
  if (!pic) return fail(shown + ": " + pic.error().text());
  addPic(std::move(pic->dataUrl));
  return "Bild " + shown + ", " + std::to_string(pic->width) + " × " + std::to_string(pic->height) +
         ". Der Nutzer sieht es im Chat.";
}

}  // namespace varnix
