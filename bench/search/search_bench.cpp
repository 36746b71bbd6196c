// Times the search tool and the file finder against ripgrep and find on the
// same generated tree in the same run, alternating the two programs, and
// prints each median and our time divided by theirs (below 1: we are faster).
//   search_bench [--tree DIR] [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tree_gen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

// Runs the command with its output going to `outFile` ("/dev/null" to drop it); seconds of wall time.
double timed(const Command& cmd, const char* outFile = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(end - start).count();
}

std::string output(const Command& cmd) {
  const std::string file = (fs::temp_directory_path() / "search_bench_output.txt").string();
  timed(cmd, file.c_str());
  std::FILE* f = std::fopen(file.c_str(), "rb");
  std::string out;
  char buf[65536];
  for (size_t n; f != nullptr && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (f != nullptr) std::fclose(f);
  fs::remove(file);
  return out;
}

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alternates the two commands after a warm-up of each; the ratio is the
// median of the pairwise ratios, so that drift of a shared machine cancels.
void compare(const char* name, const Command& ours, const Command& theirs, int runs) {
  timed(ours);
  timed(theirs);
  std::vector<double> a, b, ratio;
  for (int i = 0; i < runs; ++i) {
    a.push_back(timed(ours));
    b.push_back(timed(theirs));
    ratio.push_back(a.back() / b.back());
  }
  std::printf("%-28s ours %7.1f ms   peer %7.1f ms   ours/peer %.2f\n", name, median(a) * 1000, median(b) * 1000,
              median(ratio));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path tree = fs::temp_directory_path() / "varnix-search-bench";
  int runs = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--tree") tree = argv[i + 1];
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string cli = (fs::read_symlink("/proc/self/exe").parent_path() / "search_cli").string();
  if (std::system("rg --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "ripgrep (rg) is needed: apt-get install ripgrep\n");
    return 1;
  }

  std::printf("building or reusing the tree %s ...\n", tree.c_str());
  std::fflush(stdout);
  const varnix::bench::TreeFacts facts = varnix::bench::ensureTree(tree);
  std::printf("tree: %llu files, %.0f MB\n\n", static_cast<unsigned long long>(facts.files), facts.bytes / 1e6);

  const std::string root = tree.string();
  const std::string absent = varnix::bench::kAbsentWord;
  const std::string common = varnix::bench::kCommonWord;
  // ripgrep told to keep our rules: hidden files and ignore files count, the
  // same folders are skipped, the same size limit holds.
  const Command rg = {"rg", "-n", "--no-config", "--color", "never", "--hidden", "--no-ignore", "--max-filesize", "2M",
                      "-g", "!.git/", "-g", "!node_modules/", "-g", "!.venv/", "-g", "!venv/", "-g", "!__pycache__/",
                      "-g", "!.next/", "-g", "!.idea/", "-g", "!.vs/"};
  auto rgFor = [&](const std::string& pattern) {
    Command c = rg;
    c.push_back(pattern);
    c.push_back(root);
    return c;
  };
  std::string rgLine;
  for (const std::string& a : rgFor(common)) rgLine += "'" + a + "' ";
  const Command rgFirst200 = {"sh", "-c", rgLine + "| head -n 200"};
  const std::string glob = "*_7.md";
  const Command find = {"find", root, "(", "-name", ".git", "-o", "-name", "node_modules", "-o", "-name", ".venv",
                        "-o", "-name", "venv", "-o", "-name", "__pycache__", "-o", "-name", ".next", "-o", "-name",
                        ".idea", "-o", "-name", ".vs", ")", "-prune", "-o", "-type", "f", "-iname", glob, "-print"};

  // The page cache holds the tree for every program alike.
  timed(rgFor(absent));

  // Both sides must do the same work.
  const std::string ourAbsent = output({cli, "search", root, absent});
  const std::string ourCommon = output({cli, "search", root, common});
  const std::string ourFind = output({cli, "find", root, glob});
  if (ourAbsent != "Keine Treffer.\n" || lines(output(rgFor(absent))) != 0) {
    std::fprintf(stderr, "the absent word was found\n");
    return 1;
  }
  if (lines(ourCommon) != 201 || lines(output(rgFirst200)) != 200) {
    std::fprintf(stderr, "the common word did not reach the hit limit\n");
    return 1;
  }
  if (lines(ourFind) != lines(output(find)) || lines(ourFind) >= 500) {
    std::fprintf(stderr, "find and find_files disagree (%zu and %zu files)\n", lines(ourFind), lines(output(find)));
    return 1;
  }

  compare("search, no hit (full scan)", {cli, "search", root, absent}, rgFor(absent), runs);
  compare("search, common word (200)", {cli, "search", root, common}, rgFirst200, runs);
  const std::string regex = "func\\s+" + absent + "\\w*";
  compare("search, regex, no hit", {cli, "search", root, regex}, rgFor(regex), runs);
  compare("find_files vs find -iname", {cli, "find", root, glob}, find, runs);
  return 0;
}
