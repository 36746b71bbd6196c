// The frameless desktop window on a laptop-sized virtual display (xvfb-run,
// 1280 × 800): it opens inside the screen with every control of the page on
// it, its edges resize it and its drag regions move it, driven by the real
// pointer (XTest) through the real pages.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

// Last: X11's macros (Status, None, True …) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

struct FitBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the page reported about itself, read from the session it renamed.
struct FitReport {
  int width = 0, height = 0, edges = 0, gripX = 0, gripY = 0;
  std::string outside;
};

std::optional<FitReport> fitReport(const std::filesystem::path& data) {
  static const std::regex kReport(R"(Rahmen (\d+)x(\d+) aussen=([^ ]*) kanten=(\d+) griff=(\d+),(\d+))");
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    std::smatch m;
    if (!std::regex_search(body, m, kReport)) continue;
    return FitReport{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), m[3]};
  }
  return std::nullopt;
}

// The program's shown top-level window; no window manager runs, so it is a child of the root.
std::optional<Window> fitWindow(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    char* name = nullptr;
    if (XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name) {
      if (std::string(name) == "varnix") found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

FitBox fitBoxOf(Display* display, Window window) {
  XWindowAttributes attrs;
  XGetWindowAttributes(display, window, &attrs);
  return {attrs.x, attrs.y, attrs.width, attrs.height};
}

// Presses the left button at `from`, moves towards `to` step by step until
// `done` says the window followed (or time is up), then lets go.
template <typename Done>
FitBox fitDrag(Display* display, Window window, std::pair<int, int> from, std::pair<int, int> to, Done done) {
  XTestFakeMotionEvent(display, -1, from.first, from.second, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  constexpr int kSteps = 40;
  FitBox now = fitBoxOf(display, window);
  for (int step = 1; !done(now) && std::chrono::steady_clock::now() < deadline; ++step) {
    const int k = std::min(step, kSteps);
    XTestFakeMotionEvent(display, -1, from.first + (to.first - from.first) * k / kSteps,
                         from.second + (to.second - from.second) * k / kSteps, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(25ms);
    now = fitBoxOf(display, window);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  // The window lets go of the pointer once it saw the release; a press before
  // that would still go to the ended move.
  const auto released = std::chrono::steady_clock::now() + 10s;
  while (XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                      CurrentTime) != GrabSuccess &&
         std::chrono::steady_clock::now() < released) {
    std::this_thread::sleep_for(10ms);
  }
  XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return fitBoxOf(display, window);
}

TEST(WindowFrame, FitsALaptopScreenAndMovesAndResizesByThePage) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  ASSERT_LT(screenWidth, 1380) << "the screen must be smaller than the window's wished size";

  fake::FakeModelServer model;
  TempDir data;
  TempDir project;
  TempDir pages;
  std::filesystem::copy(PAGES_DIR, pages.path(), std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(std::filesystem::path(FIXTURES) / "window_fit" / "report.js", pages / "report.js");
  std::string index = readFile(pages / "index.html");
  index.replace(index.find("</body>"), 7, "<script type=\"module\" src=\"report.js\"></script>\n</body>");
  std::ofstream(pages / "index.html", std::ios::trunc) << index;
  std::filesystem::create_directories(data / "varnix");
  const nlohmann::json profile{{"name", "Test"}, {"base_url", model.baseURL()}, {"model", "fake-model"}};
  std::ofstream(data / "varnix" / "config.json")
      << nlohmann::json{{"profiles", {profile}}, {"active", "Test"}, {"welcomed", true}, {"notify", false}}.dump();

  ChildProgram child({{VARNIX_PATH, "--pages", pages.path().string(), project.path().string()},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"VARNIX_BASE_URL", std::nullopt},
                       {"VARNIX_MODEL", std::nullopt},
                       {"VARNIX_API_KEY", std::nullopt}},
                      project.path().string(),
                      false,
                      ""});

  std::optional<FitReport> report;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (!(report = fitReport(data.path())) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(report.has_value()) << "the page never reported\n" << child.err();
  const std::optional<Window> window = fitWindow(display);
  ASSERT_TRUE(window.has_value());

  // Opened inside the screen, every control of the page within the window.
  const FitBox first = fitBoxOf(display, *window);
  EXPECT_GE(first.x, 0);
  EXPECT_GE(first.y, 0);
  EXPECT_LE(first.x + first.width, screenWidth);
  EXPECT_LE(first.y + first.height, screenHeight);
  EXPECT_EQ(report->width, first.width);
  EXPECT_EQ(report->height, first.height);
  EXPECT_EQ(report->outside, "-") << "controls off the page";
  EXPECT_EQ(report->edges, 8);

  // The lower right corner resizes.
  const FitBox resized = fitDrag(
      display, *window, {first.x + first.width - 2, first.y + first.height - 2},
      {first.x + first.width - 240, first.y + first.height - 160},
      [&](const FitBox& now) { return now.width <= first.width - 150 && now.height <= first.height - 100; });
  EXPECT_LE(resized.width, first.width - 150);
  EXPECT_LE(resized.height, first.height - 100);
  EXPECT_EQ(resized.x, first.x);
  EXPECT_EQ(resized.y, first.y);

  // The side bar's head moves the window, keeping its size.
  const std::pair<int, int> grip{resized.x + report->gripX, resized.y + report->gripY};
  const FitBox moved = fitDrag(display, *window, grip, {grip.first + 200, grip.second + 120},
                                     [&](const FitBox& now) { return now.x >= resized.x + 120 && now.y >= resized.y + 70; });
  EXPECT_GE(moved.x, resized.x + 120);
  EXPECT_GE(moved.y, resized.y + 70);
  EXPECT_EQ(moved.width, resized.width);
  EXPECT_EQ(moved.height, resized.height);

  XCloseDisplay(display);
  child.signal(SIGINT);
  auto code = child.wait(20s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

}  // namespace
}  // namespace varnix::testing
