/*
 * Tests Toolbox::withPictures, which runs a tool action while watching the project folder. PNG
 * files that appear during the action are named in its result text and queued as JPEG data URLs,
 * and takePics hands over the queue once and then empties it. The fixture writes alt.png before
 * any watch starts, and settle waits until that file is old enough not to count as new. read_file
 * on a picture returns the picture inside the tool result instead of the queue.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tools/pictures/picture_fixtures.h"
#include "support/temp_dir.h"
#include "tools/toolbox.h"

namespace varnix {
namespace {

using varnix::testing::makePng;
using varnix::testing::Rgba;
using varnix::testing::TempDir;

class PictureWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watch and read_file both work below this root.
    tb.Root = dir.path().string();
    // One 2 × 2 red PNG is reused for every file the tests write.
    png = makePng(2, 2, std::vector<Rgba>(4, Rgba{255, 0, 0, 255}));
    std::ofstream(dir.path() / "alt.png", std::ios::binary) << png;
  }
  void writePng(const std::string& name) {
    std::filesystem::create_directories((dir.path() / name).parent_path());
    std::ofstream(dir.path() / name, std::ios::binary) << png;
    // Distinct modification times keep the order of creation visible.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  // Files older than the watch's 50 ms grace before the tool starts are not new.
  void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }
  // Waiting before the action keeps alt.png out of the list of new files.
  Result<std::string> runWriting(std::vector<std::string> names) {
    settle();
    return tb.withPictures([&]() -> Result<std::string> {
      for (const auto& n : names) writePng(n);
      return std::string("fertig");
    });
  }

  TempDir dir;
  Toolbox tb;
  std::string png;
};

TEST_F(PictureWatch, NewPicturesAreShownOldestFirstAndTakenOnce) {
  // b/zwei.png is written first and is listed first. The names stay relative to the root and keep
  // the case of their extension.
  auto result = runWriting({"b/zwei.png", "eins.PNG"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "fertig\n(Neue Bilder, der Nutzer sieht sie schon im Chat: b/zwei.png, eins.PNG)");
  auto pics = tb.takePics();
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_TRUE(pics[0].starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(tb.takePics().empty()) << "taken pictures are not shown again";
}

TEST_F(PictureWatch, ManyOrEmptyOrSkippedPicturesShowNothing) {
  // Five new pictures are more than the watch reports, so neither the text nor the queue changes.
  EXPECT_EQ(runWriting({"1.png", "2.png", "3.png", "4.png", "5.png"}).value(), "fertig");
  EXPECT_TRUE(tb.takePics().empty());
  settle();
  auto empty = tb.withPictures([&]() -> Result<std::string> {
    // An empty file and a picture under node_modules are both left out.
    std::ofstream(dir.path() / "leer.png");
    writePng("node_modules/pkg/bild.png");
    return std::string("ok");
  });
  EXPECT_EQ(empty.value(), "ok");
  EXPECT_TRUE(tb.takePics().empty());
}

// The error comes back unchanged and nothing is queued, even though a picture was written.
TEST_F(PictureWatch, FailingToolIsReturnedUnchanged) {
  auto result = tb.withPictures([&]() -> Result<std::string> {
    writePng("neu.png");
    return fail("kaputt");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "kaputt");
  EXPECT_TRUE(tb.takePics().empty());
}

TEST_F(PictureWatch, ReadingAPictureFileAddsItToTheResult) {
  // The picture travels in out.Pictures, so the shared queue stays empty.
  const ToolResult out = tb.Run(Context(), "read_file", R"({"path": "alt.png"})");
  EXPECT_EQ(out.Outcome, ToolOutcome::Done);
  EXPECT_EQ(out.Text, "Bild alt.png, 2 × 2. Der Nutzer sieht es im Chat.");
  ASSERT_EQ(out.Pictures.size(), 1u);
  EXPECT_TRUE(out.Pictures[0].starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(tb.takePics().empty()) << "the result took the picture along";
}

}  // namespace
}  // namespace varnix
