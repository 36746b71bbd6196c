// The project list of the start page and the projects dialog: 500 registered
// projects (real folders, half of them with versions) and 5,000 stored
// sessions, listed with a warm session list cache; beside it the session
// listing alone, the part the session store contributes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "store/projects.h"
#include "store/session.h"
#include "store/session_list.h"
#include "support/sample_history.h"

namespace {

namespace fs = std::filesystem;
using namespace varnix;

constexpr int kProjects = 500;
constexpr int kSessions = 5000;

struct Workspace {
  fs::path home;
  std::unique_ptr<App> app;

  Workspace() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    home = templ;
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    for (int i = 0; i < kProjects; ++i) {
      const fs::path folder = home / "projekte" / ("projekt" + std::to_string(i));
      fs::create_directories(folder);
      if (i % 2 == 0) fs::create_directory(folder / ".git");
      if (!changeProject(folder.string(), [i](projectEntry& e) {
            e.Pinned = i % 50 == 0;
            e.Created = 1700000000000 + i;
            if (i % 3 == 0) e.Name = "Projekt Nummer " + std::to_string(i);
          })) {
        std::abort();
      }
    }
    for (int i = 0; i < kSessions; ++i) {
      Session s = newSession((home / "projekte" / ("projekt" + std::to_string(i % kProjects))).string());
      s.Title = "Sitzung " + std::to_string(i);
      s.Messages = bench::sampleHistory(4, i);
      if (!saveSession(s)) std::abort();
    }
    app = NewApp();
  }
  ~Workspace() {
    app.reset();
    fs::remove_all(home);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_ProjectsCached(benchmark::State& state) {
  Workspace& w = workspace();
  size_t listed = w.app->Projects().size();
  for (auto _ : state) {
    auto list = w.app->Projects();
    listed = list.size();
    benchmark::DoNotOptimize(list);
  }
  if (listed != kProjects) state.SkipWithError("not every project was listed");
  state.counters["projects"] = static_cast<double>(listed);
}
BENCHMARK(BM_ProjectsCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionListOnly(benchmark::State& state) {
  workspace();
  for (auto _ : state) benchmark::DoNotOptimize(listSessions());
}
BENCHMARK(BM_SessionListOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
