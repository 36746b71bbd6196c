// The file tools as the model calls them, through the toolbox: an edit of a
// 5 MB source file with its checkpoint write, and a read of a 100,000-line file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "store/checkpoints.h"
#include "tools/toolbox.h"

namespace {

namespace fs = std::filesystem;

// Creates a new directory with a unique name under the system temp folder, aborts if that fails,
// and removes it with its contents on destruction.
struct Folder {
  fs::path path;
  Folder() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

// Line i declares value<i>, so "int value5000 = compute(5000, factor);" appears exactly once in
// any text of more than 5000 lines.
std::string sourceLines(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    text += "    int value" + std::to_string(i) + " = compute(" + std::to_string(i) + ", factor);\n";
  }
  return text;
}

void setUp(varnix::Toolbox& tb, const Folder& folder) {
  tb.Root = folder.path.string();
  // Every permission request gets Decision::Once, so no run stops to wait for an answer.
  tb.Ask = [](const varnix::PermRequest&) { return varnix::PermAnswer{varnix::Decision::Once, ""}; };
}

void BM_EditFileFiveMegabytes(benchmark::State& state) {
  Folder folder;
  std::string text = sourceLines(1);
  // The line count doubles from 1000 until the text reaches 5u << 20 = 5,242,880 bytes; 64,000
  // lines come to about 2.9 MB, so the loop stops at 128,000 lines, about 5.8 MB.
  for (size_t i = 1; text.size() < (5u << 20); i *= 2) text = sourceLines(i * 1000);
  std::ofstream(folder.path / "big.cpp") << text;
  varnix::Toolbox tb;
  setUp(tb, folder);
  // The checkpoint store lives in the same temporary folder, so every timed edit also includes its
  // checkpoint write.
  tb.Checkpoints = varnix::openCheckpoints(folder.path / "checkpoints");
  // Each iteration undoes the one before it, so old_text is always present, and the file only ever
  // holds one of two versions of the line.
  bool flip = false;
  for (auto _ : state) {
    const char* from = flip ? "int value5000 = 1;" : "int value5000 = compute(5000, factor);";
    const char* to = flip ? "int value5000 = compute(5000, factor);" : "int value5000 = 1;";
    flip = !flip;
    // Neither from nor to contains a quote or a backslash, so they are placed into the JSON
    // arguments without escaping.
    const std::string args = std::string(R"({"path": "big.cpp", "old_text": ")") + from + R"(", "new_text": ")" + to + "\"}";
    const std::string out = modelText(tb.Run(varnix::Context(), "edit_file", args));
    if (!out.starts_with("Geändert")) state.SkipWithError(out.c_str());
  }
  // Records the size of the edited file beside the timing.
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EditFileFiveMegabytes)->Unit(benchmark::kMillisecond);

void BM_ReadFileHundredThousandLines(benchmark::State& state) {
  Folder folder;
  std::ofstream(folder.path / "long.txt") << sourceLines(100000);
  varnix::Toolbox tb;
  setUp(tb, folder);
  for (auto _ : state) {
    const std::string out = modelText(tb.Run(varnix::Context(), "read_file", R"({"path": "long.txt"})"));
    if (!out.ends_with(")\n")) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadFileHundredThousandLines)->Unit(benchmark::kMillisecond);

}  // namespace
