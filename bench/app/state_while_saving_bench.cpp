// How long the window waits for GetState while a turn appends messages to a
// session of 10,000 messages: one thread asks for the state every few
// milliseconds, as a window redrawing on events does, while the agent writes
// files against the fake model server (two messages per step). Goal: p99
// under 5 ms, and the same for a session of 1,000 messages measured in the
// same run (the cost of a call must not grow with the session).
//
//   state_while_saving_bench [steps]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/window_shell.h"
#include "fakes/fake_model.h"
#include "store/config.h"
#include "store/session.h"
#include "support/sample_history.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varnix;

constexpr int kShortSession = 1000;
constexpr int kLongSession = 10000;

// Answers every question with "immer" and tells when the turn is done.
class BenchShell final : public WindowShell {
 public:
  App* app = nullptr;

  void Emit(const std::string& name, const nlohmann::ordered_json& payload) override {
    if (name == "perm" && app != nullptr) app->Answer(payload["id"], "immer", "");
    if (name == "notice") std::fprintf(stderr, "notice: %s\n", payload.dump().c_str());
    if (name != "done") return;
    if (payload.value("error", "") != "") std::fprintf(stderr, "turn: %s\n", payload.dump().c_str());
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void waitDone() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

  Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::string(); }
  Result<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
    return std::string();
  }
  Result<bool> AskYesNo(const std::string&, const std::string&) override { return false; }
  Status InitNotifications() override { return {}; }
  Status ShowNotification(const std::string&, const std::string&, const std::string&) override { return {}; }
  void SetTheme(WindowTheme) override {}
  void OpenInBrowser(const std::string&) override {}
  Status SetClipboard(const std::string&) override { return {}; }
  void ShowWindow() override {}
  bool IsMaximised() override { return false; }
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Quit() override {}

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// One model step that writes a file of its own, so no guard sees a repeat.
fake::Reply writeStep(int n) {
  const std::string args = R"({"path":"out/f)" + std::to_string(n) + R"(.txt","content":"Zeile )" +
                           std::to_string(n) + R"(\n"})";
  return fake::Reply::stream({fake::start(), fake::toolCall(0, "w" + std::to_string(n), "write_file", args),
                              fake::finish("tool_calls"), fake::usage(300, 20, 50)});
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Figures {
  bool ok = false;
  double turnMs = 0;
  double idleP50 = 0;
  std::vector<double> waits;
};

// One run in a data folder of its own: a stored session of `length` messages,
// opened, measured idle, then while a turn of `steps` steps appends to it.
Figures measure(int length, int steps) {
  Figures out;
  std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path home = templ;
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  fs::create_directories(home / "projekt");

  fake::FakeModelServer server;
  for (int i = 0; i < steps; ++i) server.push(writeStep(i));
  server.push(fake::Reply::answer("Fertig."));

  Config cfg = defaultConfig();
  Profile profile;
  profile.Name = "Bank";
  profile.BaseURL = server.baseURL();
  profile.Model = "fake-model";
  profile.MaxTokens = 4096;
  // Unknown context size: no summary interrupts the measured turn.
  profile.ContextTokens = 0;
  cfg.Profiles = {profile};
  cfg.Active = profile.Name;
  cfg.Mode = std::string(kModeAuto);
  cfg.Welcomed = true;
  if (!saveConfig(cfg)) std::abort();

  Session big = newSession((home / "projekt").string());
  big.Title = "Lange Sitzung";
  big.Messages = bench::sampleHistory(length, 7);
  if (!saveSession(big)) std::abort();

  auto shell = std::make_shared<BenchShell>();
  auto app = NewApp();
  shell->app = app.get();
  app->startup(shell);
  if (auto opened = app->OpenSession(big.ID); opened.error) {
    std::fprintf(stderr, "%s\n", opened.error->text().c_str());
    return out;
  }

  // What GetState costs by itself on this session, with no turn running.
  std::vector<double> idle;
  for (int i = 0; i < 50; ++i) {
    const auto asked = Clock::now();
    State s = app->GetState();
    idle.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    if (s.Items.empty()) std::abort();
  }
  out.idleP50 = percentile(idle, 0.5);

  std::atomic<bool> running = true;
  std::thread window([&] {
    while (running.load()) {
      const auto asked = Clock::now();
      State s = app->GetState();
      out.waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      if (s.Items.empty()) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const auto started = Clock::now();
  if (auto sent = app->Send(big.ID, "Schreib die Dateien."); !sent) {
    std::fprintf(stderr, "%s\n", sent.error().text().c_str());
    running = false;
    window.join();
    return out;
  }
  shell->waitDone();
  out.turnMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  running = false;
  window.join();
  app.reset();

  auto stored = loadSession(big.ID);
  if (!stored) {
    std::fprintf(stderr, "%s\n", stored.error().text().c_str());
    return out;
  }
  const size_t appended = stored->Messages.size() - static_cast<size_t>(length);
  std::printf("%d messages: appended_messages %zu (expected %d)\n", length, appended, 2 * steps + 2);
  out.ok = appended == static_cast<size_t>(2 * steps + 2) && !out.waits.empty();
  fs::remove_all(home);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 40;
  ::unsetenv("VARNIX_BASE_URL");
  ::unsetenv("VARNIX_API_KEY");
  ::unsetenv("VARNIX_MODEL");

  const Figures shortRun = measure(kShortSession, steps);
  const Figures longRun = measure(kLongSession, steps);
  if (!shortRun.ok || !longRun.ok) return 1;
  for (const auto& [length, f] : {std::pair{kShortSession, &shortRun}, std::pair{kLongSession, &longRun}}) {
    std::printf("%d messages: turn_ms %.0f, get_state_idle_p50_ms %.3f, calls %zu, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                length, f->turnMs, f->idleP50, f->waits.size(), percentile(f->waits, 0.5), percentile(f->waits, 0.99),
                percentile(f->waits, 1.0));
  }
  const double p99 = percentile(longRun.waits, 0.99);
  std::printf("get_state_p99_ms %.3f at %d messages (goal < 5), %.2f times the p99 at %d messages (goal: about 1)\n", p99,
              kLongSession, p99 / percentile(shortRun.waits, 0.99), kShortSession);
  return 0;
}
