// The desktop window run as a program under a virtual display: the pages
// paint, a call and the turn's events make the round through the real web
// view, closing while a turn runs asks first, and a project page in a frame
// gets nothing from the window's bridge.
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
  // Reads the i-th 32-bit word of the dump and swaps its bytes from the file's
  // most-significant-first order into host order.
  auto word = [&](size_t i) {
    uint32_t v = 0;
    std::memcpy(&v, dump.data() + 4 * i, 4);
    return __builtin_bswap32(v);
  };
  // A dump under 100 bytes cannot hold the header words read below (word 19 ends at byte 80), so
  // it counts as having no pixels.
  if (dump.size() < 100) return 0;
  const uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7);
  const uint32_t bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
  // Pixels begin after the header and the colour map, at 12 bytes per map entry. For example, a
  // 100-byte header with 256 colours gives 100 + 3072 = 3172.
  const size_t start = headerSize + size_t(colours) * 12;
  const size_t step = bitsPerPixel / 8;
  // Fewer than 3 bytes per pixel cannot hold 8-bit red, green and blue. A file shorter than its
  // rows would need is also counted as 0 rather than read past its end.
  if (step < 3 || dump.size() < start + size_t(bytesPerLine) * height) return 0;
  size_t count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(dump.data() + start + size_t(y) * bytesPerLine + x * step);
      const bool least = byteOrder == 0;
      // Byte order 0 puts the least significant byte first, so blue is at p[0]. Otherwise the
      // channels are read from the end of the pixel.
      const uint8_t pb = least ? p[0] : p[step - 1], pg = least ? p[1] : p[step - 2], pr = least ? p[2] : p[step - 3];
      if (pr == r && pg == g && pb == b) ++count;
    }
  }
  return count;
}

// Session files have names the test does not know, so every regular file under the data folder is
// searched for the text.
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
  // xwininfo prints each named window as "name": in its tree, so counting that pattern counts the
  // open windows with that name.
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
  // The first reply ends a turn. The second stalls for 60 s after its first piece, so the second
  // turn is still running when closing is asked.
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
  // Polls every 100 ms for up to 40 s.
  while (!storedTitle(data.path(), "Runde fertig") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(storedTitle(data.path(), "Runde fertig")) << child.err();
  // The count is taken before any question box exists and is the baseline for the one expected
  // later.
  const size_t before = windowsNamed("varnix");

  runChild({{"/usr/bin/xwd", "-root", "-silent", "-out", (data / "shot.xwd").string()}, {}, "", false, ""});
  const std::string shot = readFile(data / "shot.xwd");
  // At least 90% of a 600 × 300 block must show the page's colour, that is more than 162000
  // pixels.
  EXPECT_GT(pixelsOf(shot, 0xc8, 0x28, 0xa0), 600u * 300u * 9 / 10) << "the page's block is not on the screen";

  // The page asks to close while its second turn runs: a question box opens and the program stays.
  ASSERT_TRUE(server.waitForRequests(2, 20s));
  const auto asked = std::chrono::steady_clock::now() + 20s;
  // Waits until a window named varnix is added by the close question.
  while (windowsNamed("varnix") <= before && std::chrono::steady_clock::now() < asked) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(windowsNamed("varnix"), before + 1);
  // The program must not exit within 500 ms, because closing waits for the question to be
  // answered.
  EXPECT_FALSE(child.wait(500ms).has_value());

  child.signal(SIGINT);
  // After SIGINT the program must end within 20 s with code 0.
  auto code = child.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

// The project page's answers once it posted them, as JSON; null when none came in time.
nlohmann::json frameReport(const FakeModelServer& pageServer, std::chrono::milliseconds timeout) {
  // Each round waits for one more request than the last, then scans every request so far for the
  // POST to /report.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (size_t n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A wait that fails or runs out of time ends the search, and the function returns null.
    if (!pageServer.waitForRequests(n, left)) break;
    for (const Request& r : pageServer.requests()) {
      // Parsing without exceptions turns a bad body into a value that is not an object, which the
      // caller's is_object check rejects.
      if (r.method == "POST" && r.path == "/report") return nlohmann::json::parse(r.body, nullptr, false);
    }
  }
  return nullptr;
}

TEST(WindowProgram, AProjectPageInAFrameGetsNothingFromTheBridge) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  // A recognisable key, so that its presence anywhere in the report can be searched for.
  const std::string key = "sk-fenster-geheim-4711";
  FakeModelServer model;
  FakeModelServer pageServer;
  Reply framed;
  framed.kind = Reply::Kind::Plain;
  framed.contentType = "text/html; charset=utf-8";
  framed.body = readFile(std::filesystem::path(FIXTURES) / "project_frame" / "framed.html");
  // The page server is a second origin (its own port) that serves the framed page and accepts its
  // report.
  pageServer.route("GET", "/framed.html", framed);
  pageServer.route("POST", "/report", Reply::plain(nlohmann::json::object()));

  TempDir data;
  TempDir project;
  TempDir pages;
  TempDir bin;
  std::filesystem::create_directories(data / "varnix");
  // The key lives only in the active profile of the settings file.
  const nlohmann::json profile{{"name", "Test"}, {"base_url", model.baseURL()}, {"model", "fake-model"}, {"api_key", key}};
  std::ofstream(data / "varnix" / "config.json")
      << nlohmann::json{{"profiles", {profile}}, {"active", "Test"}, {"mode", "fragen"}, {"welcomed", true}, {"notify", false}}
             .dump();
  for (const char* file : {"index.html", "app.js"}) {
    std::filesystem::copy_file(std::filesystem::path(FIXTURES) / "window_frame" / file, pages / file);
  }
  // The port is known only once the page server runs, so the page's address is written at test
  // time.
  std::ofstream(pages / "address.js") << "const FRAME_ADDRESS = 'http://127.0.0.1:" << pageServer.port() << "/framed.html';\n";
  // The desktop's opener, in case the page gets through to it.
  const std::filesystem::path opened = bin / "geoeffnet";
  // This xdg-open comes first in PATH and appends its argument to a file, so the file existing
  // means the page reached the desktop opener.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  // owner_all gives the script the execute right it needs to run.
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);

  ChildProgram child({{VARNIX_PATH, "--pages", pages.path().string(), project.path().string()},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"PATH", bin.path().string() + ":" + std::getenv("PATH")},
                       {"VARNIX_BASE_URL", std::nullopt},
                       {"VARNIX_MODEL", std::nullopt},
                       {"VARNIX_API_KEY", std::nullopt}},
                      project.path().string(),
                      false,
                      ""});

  const nlohmann::json report = frameReport(pageServer, 40s);
  ASSERT_TRUE(report.is_object()) << "the framed page never reported\n" << child.err();
  // Every bridge call the frame attempted must have been refused and must have got no answer.
  for (const char* attempt : {"state", "mode", "settings", "open", "emptyKey"}) {
    const nlohmann::json got = report.value(attempt, nlohmann::json::object());
    EXPECT_TRUE(got.contains("refused")) << attempt << ": " << got.dump();
    EXPECT_FALSE(got.contains("answer")) << attempt << ": " << got.dump();
  }
  // The key must appear nowhere in what the frame could report.
  EXPECT_EQ(report.dump().find(key), std::string::npos) << report.dump();

  // The window's own page, told by the frame that it is done, names the session after its mode.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits for the "Modus " prefix and then checks the full title, so a wrong mode shows up as a
  // failed check rather than a timeout.
  while (!storedTitle(data.path(), "Modus ") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(storedTitle(data.path(), "Modus fragen")) << child.err();
  // readFile(opened) shows what was handed to the opener if the file exists.
  EXPECT_FALSE(std::filesystem::exists(opened)) << readFile(opened);

  child.signal(SIGINT);
  auto code = child.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

}  // namespace
}  // namespace varnix::testing
