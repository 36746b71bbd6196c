/*
 * Tests the picture pipeline: isPicture picks files by extension, and shrink scales RGBA pixels to
 * a longest side, averaging premultiplied colour and flattening onto white. picture turns a file
 * into its original size plus a JPEG data URL, and decodePicture and pictureSize work on bytes in
 * memory. readPicture reports a file to the chat. Inputs come from the real encoders in
 * picture_fixtures, and every output is decoded back and compared within a tolerance, because JPEG
 * changes colours slightly.
 */
#include "tools/pictures/pictures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>

#include "support/temp_dir.h"
#include "tools/pictures/codecs.h"
#include "tools/pictures/picture_fixtures.h"
#include "tools/pictures/image.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using testing::Rgba;

// Creates missing parent folders so that names like bilder/logo.png can be written directly.
void writeRaw(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Alpha is not compared; the default tolerance of 6 per channel absorbs JPEG rounding.
bool near(Rgba got, Rgba want, int tolerance = 6) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

std::string show(Rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Only the last segment's extension counts, letter case is ignored, and a bare .png name still
// counts.
TEST(IsPicture, ByTheExtensionOfTheLastSegment) {
  const std::pair<const char*, bool> cases[] = {
      {"photo.JPEG", true}, {"a/b/c.png", true},     {"x.jpg", true},          {"anim.Gif", true},
      {".png", true},       {"archive.png.zip", false}, {"x.png/readme", false}, {"bild", false},
      {"bild.webp", false}, {"png", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(isPicture(path), want) << path;
}

// Builds an 8-bit RGBA picture with every pixel the same colour.
RgbaImage solid(int w, int h, Rgba c) {
  RgbaImage img{w, h, false, {}};
  for (int i = 0; i < w * h; ++i) img.pix.insert(img.pix.end(), {c.r, c.g, c.b, c.a});
  return img;
}

// The longest side becomes 1400 and the other side shrinks in the same ratio, so 2800 × 700 gives
// 1400 × 350. 5000 × 1 keeps a height of 1, and a picture already within the limit, like 3 × 2, is
// unchanged.
TEST(Shrink, KeepsTheProportionsWithinTheLongestSide) {
  const std::tuple<int, int, int, int> cases[] = {
      {2800, 700, 1400, 350}, {1400, 1400, 1400, 1400}, {5000, 1, 1400, 1}, {1, 5000, 1, 1400}, {3, 2, 3, 2},
  };
  for (const auto& [w, h, wantW, wantH] : cases) {
    const RgbImage out = shrink(solid(w, h, {10, 20, 30, 255}), 1400);
    EXPECT_EQ(out.width, wantW) << w << "x" << h;
    EXPECT_EQ(out.height, wantH) << w << "x" << h;
    ASSERT_EQ(out.pix.size(), static_cast<size_t>(wantW) * wantH * 3);
    EXPECT_EQ(out.pix[0], 10);
    EXPECT_EQ(out.pix[out.pix.size() - 1], 30);
  }
}

TEST(Shrink, AveragesPremultipliedAndFlattensOntoWhite) {
  // Black and white side by side average to the mean of their 16-bit values.
  RgbaImage pair{2, 1, false, {0, 0, 0, 255, 255, 255, 255, 255}};
  // The 16-bit mean of 0 and 65535 is 32767, which is 127 in 8 bits rather than 128.
  EXPECT_EQ(shrink(pair, 1).pix, (std::vector<uint8_t>{127, 127, 127}));

  // A transparent pixel counts as nothing over white, whatever colour it claims.
  RgbaImage clear{1, 1, false, {200, 0, 0, 0}};
  EXPECT_EQ(shrink(clear, 10).pix, (std::vector<uint8_t>{255, 255, 255}));

  // Half-covered red over white: red stays full, green and blue come half from white.
  RgbaImage half{1, 1, false, {255, 0, 0, 128}};
  // 255 over white at alpha 128 gives 255 for red; green and blue take about half of white's 255,
  // which is 127.
  EXPECT_EQ(shrink(half, 10).pix, (std::vector<uint8_t>{255, 127, 127}));

  // Opaque red next to fully transparent: half red over white.
  RgbaImage mixed{2, 1, false, {255, 0, 0, 255, 0, 0, 0, 0}};
  // Averaging an opaque red pixel with a clear one gives 128 for green and blue, one more than the
  // single half-covered pixel above.
  EXPECT_EQ(shrink(mixed, 1).pix, (std::vector<uint8_t>{255, 128, 128}));
}

// Deep pixels are 16-bit samples in host byte order, 2 bytes each, so two RGBA pixels fill 16
// bytes.
TEST(Shrink, SixteenBitPixelsGiveTheSameColours) {
  RgbaImage deep{2, 1, true, {}};
  deep.pix.resize(16);
  const uint16_t values[8] = {0, 0, 0, 65535, 65535, 65535, 65535, 65535};
  std::memcpy(deep.pix.data(), values, sizeof values);
  EXPECT_EQ(shrink(deep, 1).pix, (std::vector<uint8_t>{127, 127, 127}));
}

// put writes the bytes below the temporary folder and returns them as a BeneathPath of that folder
// and the name.
class PictureFiles : public ::testing::Test {
 protected:
  testing::TempDir dir;

  BeneathPath put(const std::string& name, std::string_view data) {
    writeRaw(dir / name, data);
    return BeneathPath{dir.path(), name};
  }
};

TEST_F(PictureFiles, WidePngIsScaledAndItsTransparencyBecomesWhite) {
  // Left half opaque red, right half transparent.
  std::vector<Rgba> px;
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 2800; ++x) px.push_back(x < 1400 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 0});
  }
  // picture reports the file's own size, while the data URL holds the scaled copy.
  auto pic = picture(put("wide.png", testing::makePng(2800, 700, px)));
  ASSERT_TRUE(pic) << pic.error().text();
  EXPECT_EQ(pic->width, 2800);
  EXPECT_EQ(pic->height, 700);
  ASSERT_TRUE(pic->dataUrl.starts_with("data:image/jpeg;base64,"));
  const auto out = testing::decodeDataUrl(pic->dataUrl);
  EXPECT_EQ(out.width, 1400);
  EXPECT_EQ(out.height, 350);
  EXPECT_TRUE(near(out.at(100, 100), {255, 0, 0, 255})) << show(out.at(100, 100));
  // The transparent half claims to be blue but comes out white.
  EXPECT_TRUE(near(out.at(1300, 100), {255, 255, 255, 255})) << show(out.at(1300, 100));
}

// All four combinations of 16-bit depth and interlacing reuse the same file name, overwriting it
// each time.
TEST_F(PictureFiles, EveryPngKindDecodes) {
  const Rgba green{0, 200, 0, 255};
  for (const bool deep : {false, true}) {
    for (const bool interlaced : {false, true}) {
      auto pic = picture(put("p.png", testing::makePng(40, 30, testing::plain(40, 30, green), deep, interlaced)));
      ASSERT_TRUE(pic) << deep << interlaced << " " << pic.error().text();
      const auto out = testing::decodeDataUrl(pic->dataUrl);
      EXPECT_EQ(out.width, 40);
      EXPECT_TRUE(near(out.at(20, 15), green)) << deep << interlaced << " " << show(out.at(20, 15));
    }
  }
}

TEST_F(PictureFiles, GreyPaletteAndTransparencyKeysDecode) {
  struct Case {
    const char* name;
    testing::PngLayout layout;
    Rgba left, right;  // the first and the last pixel of the top row
  };
  const Case cases[] = {
      // 1-bit grey: black, white, ... across 16 pixels.
      {"grey 1 bit", {16, 2, PNG_COLOR_TYPE_GRAY, 1, std::string("\x55\x55\x55\x55", 4), {}, {}},
       {0, 0, 0, 255}, {255, 255, 255, 255}},
      // Grey with alpha: mid grey opaque, then fully transparent.
      {"grey alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, std::string("\x80\xff\x00\x00", 4), {}, {}},
       {128, 128, 128, 255}, {255, 255, 255, 255}},
      // 4-bit palette whose second colour is see-through: eight pixels red, eight clear,
      // in two rows, so that the encoder's halved colour resolution does not mix them.
      {"palette",
       {16, 2, PNG_COLOR_TYPE_PALETTE, 4, std::string(4, '\x00') + std::string(4, '\x11') + std::string(4, '\x00') + std::string(4, '\x11'),
        {{200, 0, 0, 255}, {0, 0, 200, 255}},
        {255, 0}},
       {200, 0, 0, 255}, {255, 255, 255, 255}},
      // 16-bit RGB without alpha.
      {"rgb 16", {1, 1, PNG_COLOR_TYPE_RGB, 16, std::string("\x00\x00\xff\xff\x00\x00", 6), {}, {}},
       {0, 255, 0, 255}, {0, 255, 0, 255}},
      // Grey with a transparency key: value 0 is see-through.
      {"grey key", {2, 1, PNG_COLOR_TYPE_GRAY, 8, std::string("\x00\x40", 2), {}, {0, 0}},
       {255, 255, 255, 255}, {64, 64, 64, 255}},
  };
  for (const auto& c : cases) {
    auto pic = picture(put("t.png", testing::makePng(c.layout)));
    ASSERT_TRUE(pic) << c.name << ": " << pic.error().text();
    const auto out = testing::decodeDataUrl(pic->dataUrl);
    EXPECT_EQ(out.width, c.layout.width) << c.name;
    // The tolerance is 40 here because these pictures are tiny and the JPEG encoder halves the
    // colour resolution.
    EXPECT_TRUE(near(out.at(0, 0), c.left, 40)) << c.name << " " << show(out.at(0, 0));
    EXPECT_TRUE(near(out.at(out.width - 1, 0), c.right, 40)) << c.name << " " << show(out.at(out.width - 1, 0));
  }
}

TEST_F(PictureFiles, JpegInRgbAndInvertedCmyk) {
  std::vector<uint8_t> rgbx;
  // Four bytes per pixel, because makeJpeg reads RGBX.
  for (int i = 0; i < 64 * 48; ++i) rgbx.insert(rgbx.end(), {30, 60, 200, 255});
  auto pic = picture(put("foto.JPG", testing::makeJpeg(64, 48, rgbx)));
  ASSERT_TRUE(pic) << pic.error().text();
  EXPECT_EQ(pic->width, 64);
  EXPECT_TRUE(near(testing::decodeDataUrl(pic->dataUrl).at(32, 24), {30, 60, 200, 255}));

  // Inverted inks: full cyan value and full key read back as pure red.
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 32 * 32; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  auto print = picture(put("druck.jpg", testing::makeJpeg(32, 32, cmyk, true)));
  ASSERT_TRUE(print) << print.error().text();
  const auto px = testing::decodeDataUrl(print->dataUrl).at(16, 16);
  // The inverted CMYK round trip is looser, so it is allowed 12 per channel.
  EXPECT_TRUE(near(px, {255, 0, 0, 255}, 12)) << show(px);
}

TEST_F(PictureFiles, GifGivesItsFirstFrameOnItsScreen) {
  const std::vector<Rgba> palette = {{0, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}};
  for (const bool interlaced : {false, true}) {
    // A 10 × 20 yellow frame at (5, 4) on a 20 × 30 screen; index 2 is see-through.
    testing::GifFrame frame{5, 4, 10, 20, std::vector<uint8_t>(200, 1), interlaced};
    // Frame rows 16 to 19 become screen rows 20 to 23, which the check at (10, 22) samples.
    for (size_t i = 16 * 10; i < 200; ++i) frame.indices[i] = 2;  // the last four rows are transparent
    auto pic = picture(put("anim.gif", testing::makeGif(20, 30, palette, frame, 2, true)));
    ASSERT_TRUE(pic) << pic.error().text();
    EXPECT_EQ(pic->width, 20);
    EXPECT_EQ(pic->height, 30);
    const auto out = testing::decodeDataUrl(pic->dataUrl);
    ASSERT_EQ(out.width, 20);
    EXPECT_TRUE(near(out.at(10, 10), {255, 255, 0, 255}, 20)) << interlaced << " " << show(out.at(10, 10));
    // Screen that no frame covers shows as white, not as the palette's blue at index 0 used by the
    // second frame.
    EXPECT_TRUE(near(out.at(1, 1), {255, 255, 255, 255}, 20)) << "uncovered screen: " << show(out.at(1, 1));
    EXPECT_TRUE(near(out.at(10, 22), {255, 255, 255, 255}, 20)) << "transparent rows: " << show(out.at(10, 22));
  }
}

TEST_F(PictureFiles, BadFilesGetTheirTexts) {
  const std::string good = testing::makePng(50, 50, testing::plain(50, 50, {1, 2, 3, 255}));
  std::vector<uint8_t> noise;
  for (int i = 0; i < 200 * 200; ++i) {
    // The noise makes the JPEG large, so cutting it in half ends inside the compressed data.
    noise.insert(noise.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i), 255});
  }
  const std::string jpeg = testing::makeJpeg(200, 200, noise);
  // The announced sizes bound the pixel limit: 10000 × 7000 (70 million pixels) is too big, while
  // 7000 × 7000 (49 million pixels) passes that check and then fails because no data follows. A
  // width of 0, or too few bytes to recognise a format, gives the unknown-format text.
  const std::pair<std::string, std::string> cases[] = {
      {"", "das Bild ist beschädigt oder in einem unbekannten Format"},
      {"kein Bild, nur Text", "das Bild ist beschädigt oder in einem unbekannten Format"},
      {good.substr(0, 20), "das Bild ist beschädigt oder in einem unbekannten Format"},
      {jpeg.substr(0, 10), "das Bild ist beschädigt oder in einem unbekannten Format"},
      {testing::pngHeaderOnly(0, 10), "das Bild ist beschädigt oder in einem unbekannten Format"},
      {testing::pngHeaderOnly(100000, 100000), "das Bild ist zu groß (100000 × 100000)"},
      {testing::pngHeaderOnly(10000, 7000), "das Bild ist zu groß (10000 × 7000)"},
      {good.substr(0, good.size() - 30), "das Bild ist beschädigt"},
      {jpeg.substr(0, jpeg.size() / 2), "das Bild ist beschädigt"},
      {testing::pngHeaderOnly(7000, 7000), "das Bild ist beschädigt"},
  };
  for (const auto& [bytes, text] : cases) {
    auto pic = picture(put("x.png", bytes));
    ASSERT_FALSE(pic) << text;
    EXPECT_EQ(pic.error().text(), text) << bytes.size() << " bytes";
  }
}

TEST_F(PictureFiles, SizeIsCheckedBeforeReading) {
  // 16 × 1048576 bytes is shown as 16.0 MB. Only the PNG signature is real, so the refusal comes
  // from the file size before any decoding.
  std::string big(16 * 1048576, '\0');
  std::memcpy(big.data(), "\x89PNG\r\n\x1a\n", 8);
  auto pic = picture(put("riesig.png", big));
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error().text(), "das Bild ist zu groß (16.0 MB)");

  auto missing = picture(BeneathPath{dir.path(), "fehlt.png"});
  ASSERT_FALSE(missing);
  // A missing file gives the read error with its full path.
  EXPECT_EQ(missing.error().text(), "Datei " + (dir / "fehlt.png").string() + " lesen: nicht gefunden");
}

TEST_F(PictureFiles, EveryCutThroughAPictureFailsCleanly) {
  const std::vector<Rgba> palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  const std::string files[] = {
      testing::makePng(30, 30, testing::plain(30, 30, {9, 9, 9, 128}), true, true),
      testing::makeJpeg(30, 30, std::vector<uint8_t>(30 * 30 * 4, 77)),
      testing::makeGif(30, 30, palette, {0, 0, 30, 30, std::vector<uint8_t>(900, 1), true}, -1),
  };
  for (const auto& file : files) {
    // Up to the pixel data's end: a picture missing only its closing marker is still whole.
    for (size_t cut = 0; cut + 12 < file.size(); cut += std::max<size_t>(1, file.size() / 60)) {
      EXPECT_FALSE(picture(put("cut.bin", file.substr(0, cut)))) << cut << " of " << file.size();
    }
    // The whole files must decode: a 16-bit interlaced half-transparent PNG, a JPEG and an
    // interlaced GIF.
    EXPECT_TRUE(picture(put("whole.bin", file)));
  }
}

TEST(DecodePicture, RefusesMorePixelsThanAllowedEvenWhenAskedDirectly) {
  const std::vector<Rgba> palette = {{0, 0, 0, 255}, {255, 255, 255, 255}};
  const std::string files[] = {
      testing::makePng(20, 20, testing::plain(20, 20, {1, 1, 1, 255})),
      testing::makeJpeg(20, 20, std::vector<uint8_t>(20 * 20 * 4, 1)),
      testing::makeGif(20, 20, palette, {0, 0, 20, 20, std::vector<uint8_t>(400, 1)}, -1),
  };
  for (const auto& file : files) {
    // 20 × 20 is exactly 400 pixels, so a limit of 400 accepts each format and 399 refuses it.
    EXPECT_TRUE(decodePicture(file, 400));
    EXPECT_FALSE(decodePicture(file, 399));
    const auto size = pictureSize(file);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 20);
  }
}

// readPicture passes each data URL to the callback and writes its text with the path relative to
// root.
TEST(ReadPicture, ReportsTheRelativePathAndHandsThePictureOver) {
  testing::TempDir root;
  writeRaw(root / "bilder/logo.png", testing::makePng(30, 20, testing::plain(30, 20, {5, 5, 5, 255})));
  writeRaw(root / "bilder/kaputt.png", "nein");
  std::vector<std::string> pics;
  const auto add = [&](std::string url) { pics.push_back(std::move(url)); };

  EXPECT_EQ(readPicture(root.path(), root / "bilder/logo.png", add),
            "Bild bilder/logo.png, 30 × 20. Der Nutzer sieht es im Chat.");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(testing::decodeDataUrl(pics[0]).width, 30);

  // A damaged file gives an error prefixed with its relative path, and the callback is not called,
  // so pics stays at one.
  auto bad = readPicture(root.path(), root / "bilder/kaputt.png", add);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "bilder/kaputt.png: das Bild ist beschädigt oder in einem unbekannten Format");
  EXPECT_EQ(pics.size(), 1u);
}

}  // namespace
}  // namespace varnix
