// The project list of the start page and the projects dialog: 500 registered
// projects (real folders, half of them with versions) and 5,000 stored
// sessions, listed with a warm session list cache (goal < 30 ms); beside it the
// session listing alone, the part the session store contributes, the first
// listing of a new process, and as the baseline a stat of every session file.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Five runs each, reported as median and worst.
double projectsWorst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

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
BENCHMARK(BM_ProjectsCached)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("worst", projectsWorst)
    ->ReportAggregatesOnly();

void BM_SessionListOnly(benchmark::State& state) {
  workspace();
  for (auto _ : state) benchmark::DoNotOptimize(listSessions());
}
BENCHMARK(BM_SessionListOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("worst", projectsWorst)
    ->ReportAggregatesOnly();

// The first listing of a new process: the index file read, every session file
// compared with it, none parsed.
void BM_SessionListOfANewProcess(benchmark::State& state) {
  Workspace& w = workspace();
  const fs::path elsewhere = w.home / "anderswo";
  fs::create_directories(elsewhere);
  const std::string config = (w.home / "config").string();
  for (auto _ : state) {
    state.PauseTiming();
    // A listing in another data folder drops what this process knew.
    ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
    listSessions();
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(listSessions());
  }
}
BENCHMARK(BM_SessionListOfANewProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("worst", projectsWorst)
    ->ReportAggregatesOnly();

// The baseline in the same run: what asking the file system about every
// session file costs, which a listing used to pay each time.
void BM_StatEverySessionFile(benchmark::State& state) {
  workspace();
  size_t files = 0;
  for (auto _ : state) {
    files = 0;
    for (const auto& entry : fs::directory_iterator(sessionDir())) files += entry.is_regular_file() ? 1 : 0;
    benchmark::DoNotOptimize(files);
  }
  if (files < kSessions) state.SkipWithError("not every session file was seen");
}
BENCHMARK(BM_StatEverySessionFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("worst", projectsWorst)
    ->ReportAggregatesOnly();

}  // namespace
