/*
 * Finds a started program's descendants by scanning /proc for processes whose environment holds
 * the entry made by newTreeMark. killMarkedTree sends each of them SIGKILL. It then scans again,
 * so processes forked during a round are caught, and stops once a scan finds none or the round
 * limit is reached.
 */
#include "platform/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "base/fd.h"
#include "base/sha256.h"

namespace varnix {

namespace {

constexpr int kMaxRounds = 50;
// Reading stops once about a megabyte has been taken, so a huge environment cannot grow memory
// without bound.
constexpr size_t kEnvironLimit = 1 << 20;

// The environment a process started with, NUL-separated; empty when it cannot
// be read (another user's process, or one that has ended).
std::string environOf(const char* pid) {
  const std::string path = std::string("/proc/") + pid + "/environ";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return "";
  std::string out;
  char buf[16384];
  while (out.size() < kEnvironLimit) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool holdsEntry(std::string_view environ, std::string_view entry) {
  for (size_t start = 0; start < environ.size();) {
    size_t end = environ.find('\0', start);
    if (end == std::string_view::npos) end = environ.size();
    // Only a whole entry matches: "NAME=ab" does not match "NAME=abc".
    if (environ.substr(start, end - start) == entry) return true;
    start = end + 1;
  }
  return false;
}

std::vector<pid_t> marked(std::string_view entry) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(proc)) {
    // Only names starting with a digit from 1 to 9 are process ids; other entries of /proc are
    // skipped.
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    // The scan skips this process, so the mark never kills its own caller.
    if (pid == self) continue;
    if (holdsEntry(environOf(e->d_name), entry)) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

}  // namespace

std::string newTreeMark() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string mark = "VARNIX_PROZESSBAUM=";
  // Eight random bytes become sixteen hex digits, high nibble first; byte 0x3f adds "3f".
  for (const char c : randomBytes(8)) {
    mark += kDigits[static_cast<uint8_t>(c) >> 4];
    mark += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return mark;
}

void killMarkedTree(std::string_view mark) {
  // An ended process shows an empty environment, so each round sees only the living.
  for (int round = 0; round < kMaxRounds; ++round) {
    const std::vector<pid_t> living = marked(mark);
    if (living.empty()) return;
    for (const pid_t pid : living) ::kill(pid, SIGKILL);
  }
}

}  // namespace varnix
