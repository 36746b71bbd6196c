// Reading the versions state of a large repository: 10,000 files and 5,000
// versions, a few files changed. The versions view reads it on every switch
// to its tab.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "versions/git_repo.h"
#include "tools/git/git.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 10000;
constexpr int kVersions = 5000;

std::string data(const std::string& text) { return "data " + std::to_string(text.size()) + "\n" + text + "\n"; }

std::string filePath(int i) { return "src/mod" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt"; }

// One fast-import stream: the first version adds every file, each later one
// changes two of them.
std::string history() {
  std::string out;
  for (int v = 0; v < kVersions; ++v) {
    out += "commit refs/heads/main\n";
    out += "committer Bench <bench@example.org> " + std::to_string(1700000000 + v * 60) + " +0000\n";
    out += data("Version " + std::to_string(v));
    if (v == 0) {
      for (int i = 0; i < kFiles; ++i) out += "M 644 inline " + filePath(i) + "\n" + data("Inhalt " + std::to_string(i));
    } else {
      for (int k = 0; k < 2; ++k) {
        const int i = (v * 7 + k * 3331) % kFiles;
        out += "M 644 inline " + filePath(i) + "\n" + data("Stand " + std::to_string(v));
      }
    }
    out += "\n";
  }
  return out;
}

struct BigRepo {
  fs::path path;
  BigRepo() {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
    run({"init", "-q", "-b", "main"}, "");
    run({"fast-import", "--quiet"}, history());
    run({"reset", "-q", "--hard", "main"}, "");
    // Files as old as the index would be hashed again by every status (git
    // cannot trust their times): in a project in use they are older.
    std::this_thread::sleep_for(1100ms);
    run({"update-index", "-q", "--refresh"}, "");
    for (int i = 0; i < 5; ++i) std::ofstream(path / filePath(i * 17), std::ios::app) << "geändert\n";
    std::ofstream(path / "neu.txt") << "neu\n";
  }
  ~BigRepo() { fs::remove_all(path); }
  void run(const std::vector<std::string>& args, const std::string& input) {
    auto out = varnix::runGit(varnix::Context(), path.string(), 600s, input, args);
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().text().c_str());
      std::abort();
    }
  }
};

void BM_GitInfoLargeRepository(benchmark::State& state) {
  static BigRepo repo;
  const varnix::repo r(varnix::Context(), repo.path.string());
  for (auto _ : state) {
    varnix::infoReply got = r.info();
    if (got.error || got.info.Versions.size() != 60 || got.info.Files.size() != 6) {
      state.SkipWithError("unexpected state");
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_GitInfoLargeRepository)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
