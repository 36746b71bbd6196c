// The desktop window under the caller's X display (scripts/bench.sh starts a
// virtual one): from starting `varnix FOLDER` to the window painted as it then
// stays (goal < 500 ms), and the proportional memory of all its processes once
// idle with that one session (goal <= 150 MB). Beside it, measured the same way
// in the same run, the engine's own small browser showing a page of that kind.
//
//   window_bench [runs]
// Before Xlib, whose macros (Status, …) would rename the store's types.
#include "store/session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// Every this many pixels one is compared: enough to see any drawn text.
constexpr int kStep = 4;
// The screen counts as settled once it stayed the same this long.
constexpr auto kSettled = 1500ms;
constexpr auto kGiveUp = 20s;

struct Grab {
  Clock::time_point at;
  std::vector<uint32_t> pixels;
};

Grab grab(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attrs{};
  XGetWindowAttributes(display, root, &attrs);
  Grab g{Clock::now(), {}};
  XImage* image = XGetImage(display, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) return g;
  for (int y = 0; y < attrs.height; y += kStep) {
    for (int x = 0; x < attrs.width; x += kStep) g.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
  }
  XDestroyImage(image);
  return g;
}

// The share of compared pixels two screens have in common; a blinking caret stays below the tolerance.
bool alike(const Grab& a, const Grab& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return false;
  size_t same = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) same += a.pixels[i] == b.pixels[i] ? 1 : 0;
  return same * 1000 >= a.pixels.size() * 995;
}

pid_t start(const std::vector<std::string>& args, const fs::path& data) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);
    // Quiet: the programs' complaints about a missing session bus and the like are no figure.
    std::freopen("/dev/null", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

std::optional<pid_t> parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

std::set<pid_t> tree(pid_t root) {
  std::set<pid_t> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (members.contains(pid)) continue;
      if (auto parent = parentOf(pid); parent && members.contains(*parent)) grew = members.insert(pid).second;
    }
  }
  return members;
}

// Proportional set size of the whole process tree, in kB.
long pssKB(pid_t root) {
  long total = 0;
  for (pid_t pid : tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) total += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return total;
}

struct Run {
  double paintedMs = 0;
  double pssMB = 0;
};

// Grabs the screen until it stays the same; painted is the first grab that already looked like that.
std::optional<Run> measure(Display* display, const std::vector<std::string>& args, const fs::path& data) {
  const Grab empty = grab(display);
  const auto started = Clock::now();
  const pid_t pid = start(args, data);
  std::vector<Grab> grabs;
  std::optional<Run> run;
  while (Clock::now() - started < kGiveUp) {
    grabs.push_back(grab(display));
    const Grab& last = grabs.back();
    if (alike(last, empty)) continue;
    // Settled: every grab of the last stretch looks like the newest.
    auto first = grabs.end() - 1;
    while (first != grabs.begin() && alike(*(first - 1), last)) --first;
    if (last.at - first->at < kSettled) continue;
    run = Run{std::chrono::duration<double, std::milli>(first->at - started).count(), 0};
    break;
  }
  if (run) {
    // Idle: the memory stops moving.
    long before = pssKB(pid);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(500ms);
      const long now = pssKB(pid);
      const bool still = std::labs(now - before) < 1024;
      before = now;
      if (still) break;
    }
    run->pssMB = static_cast<double>(before) / 1024.0;
  }
  const std::set<pid_t> members = tree(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The next run starts on an empty screen, with no process of this one left.
  for (pid_t member : members) {
    if (member != pid) ::kill(member, SIGKILL);
  }
  while (!alike(grab(display), empty)) std::this_thread::sleep_for(20ms);
  return run;
}

void report(const char* what, std::vector<Run> runs, const char* goal) {
  std::vector<double> painted, pss;
  for (const Run& r : runs) painted.push_back(r.paintedMs), pss.push_back(r.pssMB);
  std::sort(painted.begin(), painted.end());
  std::sort(pss.begin(), pss.end());
  std::printf("%s (%zu Läufe): gemalt nach Median %.0f ms, schlechtester %.0f ms; Speicher (PSS aller Prozesse) "
              "Median %.0f MB, schlechtester %.0f MB%s\n",
              what, runs.size(), painted[painted.size() / 2], painted.back(), pss[pss.size() / 2], pss.back(), goal);
}

double loadAverage() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "Kein X-Bildschirm (DISPLAY); scripts/bench.sh startet einen.\n");
    return 1;
  }
  std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return 1;
  const fs::path home = templ;
  const fs::path data = home / "config";
  const fs::path project = home / "projekt";
  fs::create_directories(data / "varnix");
  fs::create_directories(project);
  std::ofstream(data / "varnix" / "config.json") << R"({"welcomed":true,"notify":false})";
  ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);
  varnix::Session session = varnix::newSession(project.string());
  session.Title = "Eine Sitzung";
  for (const auto& [role, text] : {std::pair{"user", "Hallo"}, std::pair{"assistant", "Hallo, was soll ich tun?"}}) {
    varnix::Message m;
    m.Role = role;
    m.Content = text;
    session.Messages.push_back(std::move(m));
  }
  if (!varnix::saveSession(session)) return 1;

  // The peer's page: about what the window shows, a side bar with sessions and a conversation.
  {
    std::ofstream page(home / "seite.html");
    page << "<!doctype html><meta charset=utf-8><body style='margin:0;background:#14161a;color:#ddd;font:14px sans-serif;"
            "display:flex;height:100vh'><nav style='width:260px;background:#1b1e23;padding:12px'>";
    for (int i = 0; i < 20; ++i) page << "<p>Sitzung " << i << "</p>";
    page << "</nav><main style='flex:1;padding:24px'><p>Hallo</p><p>Hallo, was soll ich tun?</p>"
            "<textarea style='width:90%;height:80px'></textarea></main>";
  }
  std::vector<Run> own, peer;
  const double loadBefore = loadAverage();
  for (int i = 0; i < runs; ++i) {
    if (auto r = measure(display, {VARNIX_PATH, project.string()}, data)) own.push_back(*r);
    if (auto r = measure(display, {kMiniBrowser, "file://" + (home / "seite.html").string()}, data)) {
      peer.push_back(*r);
    }
  }
  XCloseDisplay(display);
  fs::remove_all(home);
  if (own.empty()) {
    std::fprintf(stderr, "Das Fenster kam in keinem Lauf zur Ruhe.\n");
    return 1;
  }
  std::printf("Last vorher %.1f, nachher %.1f\n", loadBefore, loadAverage());
  report("varnix mit einer Sitzung", own, " (Ziel: < 500 ms, <= 150 MB)");
  if (!peer.empty()) report("Zum Vergleich: der kleine Browser der Engine mit der Seite", peer, "");
  return 0;
}
