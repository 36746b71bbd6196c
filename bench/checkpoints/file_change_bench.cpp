// The costs behind one file edit of the agent on a 5 MB source file: finding
// and replacing the old text, and recording the change with the new content
// written to disk (blob, index and the file itself, each flushed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "store/checkpoints.h"
#include "tools/files/text_edit.h"

namespace {

namespace fs = std::filesystem;

std::string sourceFile(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "    int value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", factor);  \n";
  }
  return text;
}

struct Folder {
  fs::path path;
  Folder() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

void BM_EditExact(benchmark::State& state) {
  const std::string text = sourceFile(5 << 20);
  for (auto _ : state) {
    auto edited = varnix::applyEdit(text, "int value60000 = compute(60000, factor);", "int value60000 = 0;", false);
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_EditExact)->Unit(benchmark::kMillisecond);

void BM_EditLooseLines(benchmark::State& state) {
  const std::string text = sourceFile(5 << 20);
  // Without the blanks at the line ends: only the line-wise try finds it.
  const std::string old = "    int value60000 = compute(60000, factor);\n    int value60001 = compute(60001, factor);\n";
  for (auto _ : state) {
    auto edited = varnix::applyEdit(text, old, "    int both = 0;\n", false);
    if (!edited) state.SkipWithError(edited.error().text().c_str());
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_EditLooseLines)->Unit(benchmark::kMillisecond);

void BM_RecordAndWrite5MB(benchmark::State& state) {
  Folder project;
  Folder store;
  const fs::path file = project.path / "gross.cpp";
  std::string text = sourceFile(5 << 20);
  std::ofstream(file, std::ios::binary) << text;
  auto cp = varnix::openCheckpoints(store.path);
  int turn = 0;
  for (auto _ : state) {
    // Every round a new content, as an edit would make; the old one is a known blob after the first.
    text[100] = static_cast<char>('a' + turn % 26);
    if (auto done = cp->apply(++turn, "gross.cpp", varnix::BeneathPath{project.path, "gross.cpp"}, text); !done) {
      state.SkipWithError(done.error().text().c_str());
    }
  }
}
BENCHMARK(BM_RecordAndWrite5MB)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
