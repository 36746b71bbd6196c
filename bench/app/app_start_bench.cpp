// From process start to the first answered GetState, and the backend's
// memory idle and with a 10,000-message session open. Runs app_probe (next
// to this program) on a temporary data folder.
//
//   app_start_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/session.h"
#include "support/sample_history.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varnix;

// The number of messages in the stored session that the last probe run opens. The probe reports as
// "items" how many entries that session yields.
constexpr int kLongSession = 10000;

// firstStateMs is the time from just before the fork to the first newline read from the probe's
// output. values maps each "name number" line of that output to its number.
struct ProbeRun {
  double firstStateMs = 0;
  std::map<std::string, long> values;
};

// Starts the probe and times the way to its first line.
ProbeRun runProbe(const std::string& probe, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  // The clock starts before fork, so the figure includes fork, exec and the probe's own start-up
  // until it prints its "state" line.
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // argv[0] is the probe path, then the given arguments, then the null terminator that execv
    // requires.
    std::vector<char*> argv{const_cast<char*>(probe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(probe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProbeRun run;
  std::string text;
  char buf[4096];
  // The parent closed its write end above, so read returns 0 once the child has exited and closed
  // its copy. The loop then ends.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    // Only the first chunk holding a newline is timed, and 0 marks "not yet timed". The probe
    // flushes right after its "state" line, so that line arrives before it measures memory.
    if (run.firstStateMs == 0 && std::string_view(buf, n).find('\n') != std::string_view::npos) {
      run.firstStateMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    text.append(buf, n);
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A probe that exits non-zero or is killed by a signal ends the whole bench, showing whatever it
  // printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "app_probe ist gescheitert:\n%s\n", text.c_str());
    std::exit(1);
  }
  // Splits the text at newlines, so a last line without one still counts. For example,
  // "rss_idle_kb 41234" becomes values["rss_idle_kb"] = 41234. Lines without a space are skipped.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (auto space = line.find(' '); space != std::string::npos) {
      run.values[line.substr(0, space)] = std::strtol(line.c_str() + space + 1, nullptr, 10);
    }
    at = end + 1;
  }
  return run;
}

// Picks an index by truncating p*(n-1). With 30 runs, p = 0.9 gives 0.9*29 = 26.1, so the 27th
// smallest value. p = 0.0 gives the smallest, reported as fastest.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  // The probe is found beside this executable, resolved through /proc/self/exe.
  const std::string probe = (fs::canonical("/proc/self/exe").parent_path() / "app_probe").string();

  std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in templ in place, so templ then names the created folder.
  // XDG_CONFIG_HOME is set before any save or fork, so this process's store and every probe use
  // that folder.
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  const fs::path home = templ;
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  fs::create_directories(home / "projekt");

  // The long session is saved before the idle runs, so those runs start on a data folder that
  // already holds it.
  Session big = newSession((home / "projekt").string());
  big.Title = "Lange Sitzung";
  big.Messages = bench::sampleHistory(kLongSession, 7);
  if (!saveSession(big)) std::abort();

  std::vector<double> times;
  long idleKB = 0;
  for (int i = 0; i < runs; ++i) {
    ProbeRun run = runProbe(probe, {});
    times.push_back(run.firstStateMs);
    // The largest idle resident size over all runs is reported, not the last one.
    idleKB = std::max(idleKB, run.values["rss_idle_kb"]);
  }
  // Only this run opens the session; its ID is the probe's command-line argument.
  ProbeRun open = runProbe(probe, {big.ID});

  std::printf("Start bis zur ersten GetState-Antwort (%d Läufe): Median %.1f ms, p90 %.1f ms, schnellster %.1f ms\n",
              runs, percentile(times, 0.5), percentile(times, 0.9), percentile(times, 0.0));
  std::printf("Speicher im Leerlauf: %.1f MB\n", static_cast<double>(idleKB) / 1024.0);
  std::printf("Speicher mit offener Sitzung (%ld Einträge, Datei %.1f MB): %.1f MB\n", open.values["items"],
              static_cast<double>(fs::file_size(*sessionFile(big.ID))) / 1e6,
              static_cast<double>(open.values["rss_session_kb"]) / 1024.0);
  fs::remove_all(home);
  return 0;
}
