// The cost of a project snapshot around a command on a 10,000-file project:
// the first scan (every file read and kept), a scan when nothing changed, and
// scans after 10, 100 and 1000 changed files, each the median of several
// runs; and the heap the snapshot holds. Fails when a scan of an unchanged
// project takes 50 ms or more, or the snapshot holds 20 MB or more.
//   snapshot_bench [--runs N]
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "snapshot/snapshot.h"

namespace {

namespace fs = std::filesystem;
using varnix::Snapshot;

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesEach = 50;  // 20 x 10 x 50 = 10,000 files

struct Folder {
  fs::path path;
  explicit Folder(const char* name) {
    std::string templ = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    path = templ;
  }
  ~Folder() { fs::remove_all(path); }
};

std::string fileName(int top, int sub, int i) {
  return "src" + std::to_string(top) + "/mod" + std::to_string(sub) + "/file" + std::to_string(i) + ".cpp";
}

std::string sourceText(int seed, int round) {
  std::string text = "// file " + std::to_string(seed) + " round " + std::to_string(round) + "\n";
  for (int line = 0; line < 20 + seed % 60; ++line) {
    text += "int value" + std::to_string(line) + " = compute(" + std::to_string(seed * line) + ");\n";
  }
  return text;
}

void write(const fs::path& file, const std::string& data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

// The project with what a scan leaves out beside it: ignored object files
// and a dependency folder.
void buildProject(const fs::path& root) {
  write(root / ".gitignore", "*.o\n/dist/\n");
  int seed = 0;
  for (int top = 0; top < kTopFolders; ++top) {
    for (int sub = 0; sub < kSubFolders; ++sub) {
      for (int i = 0; i < kFilesEach; ++i) write(root / fileName(top, sub, i), sourceText(++seed, 0));
      write(root / ("src" + std::to_string(top)) / ("mod" + std::to_string(sub)) / "main.o", "\x7f" "ELF");
    }
  }
  for (int i = 0; i < 2000; ++i) write(root / "node_modules" / ("pkg" + std::to_string(i % 50)) / ("m" + std::to_string(i) + ".js"), "x");
}

// Blobs as the checkpoint store names them, each content once.
varnix::KeepBlob blobKeeper(const fs::path& dir) {
  return [dir](std::string_view data) -> varnix::Result<std::string> {
    std::string hash = varnix::sha256Hex(data);
    const fs::path file = dir / hash;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const bool whole = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      ::close(fd);
      if (!whole) return varnix::fail("Sicherung schreiben fehlgeschlagen");
    }
    return hash;
  };
}

struct Timed {
  double ms;
  Snapshot snapshot;
};

Timed scanTimed(const fs::path& root, const Snapshot& previous, const varnix::KeepBlob& keep) {
  const auto start = std::chrono::steady_clock::now();
  auto s = varnix::scanProject(root, previous, varnix::SnapshotOptions(), keep, varnix::Context());
  const auto end = std::chrono::steady_clock::now();
  if (!s) {
    std::fprintf(stderr, "scan failed: %s\n", s.error().text().c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), std::move(*s)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Changes `count` files spread over the project, then scans; the median of `runs`.
double changedScans(const fs::path& root, Snapshot& current, const varnix::KeepBlob& keep, int count, int runs,
                    int& round) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    ++round;
    const int total = kTopFolders * kSubFolders * kFilesEach;
    for (int k = 0; k < count; ++k) {
      const int n = (k * (total / count) + round) % total;
      write(root / fileName(n / (kSubFolders * kFilesEach), n / kFilesEach % kSubFolders, n % kFilesEach),
            sourceText(n, round));
    }
    Timed t = scanTimed(root, current, keep);
    if (t.snapshot.counts.read < static_cast<size_t>(count)) {
      std::fprintf(stderr, "only %zu of %d changed files read\n", t.snapshot.counts.read, count);
      std::exit(1);
    }
    times.push_back(t.ms);
    current = std::move(t.snapshot);
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  Folder project("varnix-snapshot-bench");
  Folder blobs("varnix-snapshot-blobs");
  buildProject(project.path);
  const varnix::KeepBlob keep = blobKeeper(blobs.path);

  const size_t heapBefore = ::mallinfo2().uordblks;
  Timed first = scanTimed(project.path, Snapshot(), keep);
  const double heapMB = static_cast<double>(::mallinfo2().uordblks - heapBefore) / (1 << 20);
  std::printf("files recorded               %zu (%.1f MB read)\n", first.snapshot.files.size(),
              static_cast<double>(first.snapshot.counts.bytesRead) / 1e6);
  std::printf("first scan, all kept         %7.1f ms\n", first.ms);
  std::printf("snapshot in memory           %7.2f MB\n", heapMB);

  // One scan more, so that files stamped in the first scan's clock tick are read once again.
  Snapshot current = scanTimed(project.path, first.snapshot, keep).snapshot;
  std::vector<double> unchanged;
  for (int r = 0; r < runs; ++r) {
    Timed t = scanTimed(project.path, current, keep);
    if (t.snapshot.counts.read != 0) {
      std::fprintf(stderr, "an unchanged project had %zu files read\n", t.snapshot.counts.read);
      return 1;
    }
    unchanged.push_back(t.ms);
    current = std::move(t.snapshot);
  }
  const double idle = median(unchanged);
  std::printf("scan, nothing changed        %7.1f ms\n", idle);
  int round = 0;
  for (const int count : {10, 100, 1000}) {
    std::printf("scan, %4d files changed     %7.1f ms\n", count,
                changedScans(project.path, current, keep, count, std::max(3, runs / 3), round));
  }
  std::fflush(stdout);

  bool ok = true;
  if (idle >= 50) {
    std::fprintf(stderr, "a scan of an unchanged project takes %.1f ms (limit 50 ms)\n", idle);
    ok = false;
  }
  if (heapMB >= 20) {
    std::fprintf(stderr, "the snapshot holds %.1f MB (limit 20 MB)\n", heapMB);
    ok = false;
  }
  return ok ? 0 : 1;
}
