// The desktop window run as a program under a virtual display: the pages
// paint, a call and the turn's events make the round through the real web
// view, and closing while a turn runs asks first.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using namespace fake;
using namespace std::chrono_literals;

// Pixels of exactly this colour in a screenshot of the whole display (X window dump).
size_t pixelsOf(const std::string& dump, uint8_t r, uint8_t g, uint8_t b) {
  auto word = [&](size_t i) {
    uint32_t v = 0;
    std::memcpy(&v, dump.data() + 4 * i, 4);
    return __builtin_bswap32(v);
  };
  if (dump.size() < 100) return 0;
  const uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7);
  const uint32_t bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
  const size_t start = headerSize + size_t(colours) * 12;
  const size_t step = bitsPerPixel / 8;
  if (step < 3 || dump.size() < start + size_t(bytesPerLine) * height) return 0;
  size_t count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(dump.data() + start + size_t(y) * bytesPerLine + x * step);
      const bool least = byteOrder == 0;
      const uint8_t pb = least ? p[0] : p[step - 1], pg = least ? p[1] : p[step - 2], pr = least ? p[2] : p[step - 3];
      if (pr == r && pg == g && pb == b) ++count;
    }
  }
  return count;
}

bool storedTitle(const std::filesystem::path& data, const std::string& title) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(title) != std::string::npos) return true;
  }
  return false;
}

size_t windowsNamed(const std::string& name) {
  const std::string tree = runChild({{"/usr/bin/xwininfo", "-root", "-tree"}, {}, "", false, ""}).out;
  size_t count = 0;
  for (size_t at = tree.find("\"" + name + "\":"); at != std::string::npos; at = tree.find("\"" + name + "\":", at + 1)) {
    ++count;
  }
  return count;
}

TEST(WindowProgram, PaintsRoundTripsAndAsksBeforeClosingDuringATurn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  FakeModelServer server;
  TempDir data;
  TempDir project;
  server.push(Reply::stream({start(), text("Hallo "), text("Fenster"), finish("stop"), usage(20, 2, 40.0)}));
  server.push(Reply::stream({start(), text("Ich arbeite"), text(" lange").after(60s)}));

  ChildProgram child({{VARNIX_PATH, "--pages", std::string(FIXTURES) + "/window", project.path().string()},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"VARNIX_BASE_URL", server.baseURL()},
                       {"VARNIX_MODEL", "fake-model"},
                       {"VARNIX_API_KEY", std::nullopt}},
                      project.path().string(),
                      false,
                      ""});

  // The page's call after the first turn's "done" event renamed the session.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (!storedTitle(data.path(), "Runde fertig") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(storedTitle(data.path(), "Runde fertig")) << child.err();
  const size_t before = windowsNamed("varnix");

  runChild({{"/usr/bin/xwd", "-root", "-silent", "-out", (data / "shot.xwd").string()}, {}, "", false, ""});
  const std::string shot = readFile(data / "shot.xwd");
  EXPECT_GT(pixelsOf(shot, 0xc8, 0x28, 0xa0), 600u * 300u * 9 / 10) << "the page's block is not on the screen";

  // The page asks to close while its second turn runs: a question box opens and the program stays.
  ASSERT_TRUE(server.waitForRequests(2, 20s));
  const auto asked = std::chrono::steady_clock::now() + 20s;
  while (windowsNamed("varnix") <= before && std::chrono::steady_clock::now() < asked) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(windowsNamed("varnix"), before + 1);
  EXPECT_FALSE(child.wait(500ms).has_value());

  child.signal(SIGINT);
  auto code = child.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

}  // namespace
}  // namespace varnix::testing
