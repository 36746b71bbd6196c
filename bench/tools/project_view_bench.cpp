// The window's file tree and "@" completions: one folder of 2,000 entries,
// and completions in a project of 50,000 files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/files/project_view.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

// Every tenth index becomes a folder and the rest become one-byte .js files: 200 folders and 1800
// files, which the listing must return as 2000 entries.
void BM_ListFolderOfTwoThousand(benchmark::State& state) {
  Folder folder;
  for (int i = 0; i < 2000; ++i) {
    if (i % 10 == 0) fs::create_directory(folder.path / ("Ordner" + std::to_string(i)));
    else std::ofstream(folder.path / ("datei_" + std::to_string(i) + ".js")) << "x";
  }
  for (auto _ : state) {
    auto entries = varnix::tree(folder.path, "");
    if (!entries || entries->size() != 2000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ListFolderOfTwoThousand)->Unit(benchmark::kMillisecond);

// 100 modules with 500 files each under modulD/src give 50,000 files, and every name contains
// "kompo"; the check expects exactly 12 hits, so it passes only while suggest returns that bounded
// number rather than every match.
void BM_SuggestInFiftyThousandFiles(benchmark::State& state) {
  Folder folder;
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = folder.path / ("modul" + std::to_string(d)) / "src";
    fs::create_directories(dir);
    for (int f = 0; f < 500; ++f) std::ofstream(dir / ("komponente_" + std::to_string(f) + ".ts"));
  }
  for (auto _ : state) {
    auto hits = varnix::suggest(folder.path, "kompo");
    if (hits.size() != 12) state.SkipWithError("no hits");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SuggestInFiftyThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
