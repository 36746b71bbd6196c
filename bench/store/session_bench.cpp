// The session store under load: the list over 2,000 stored sessions of 50
// messages each (first listing, cached listing, search), and opening a
// session of 10,000 messages and rendering it for the window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "store/session.h"
#include "support/sample_history.h"
#include "store/session_list.h"
#include "store/session_view.h"

namespace {

namespace fs = std::filesystem;
using namespace varnix;

// 2000 ordinary sessions plus one long one, so a full listing has kSessions + 1 entries.
constexpr int kSessions = 2000;
constexpr int kMessagesEach = 50;
constexpr int kLongSession = 10000;

struct Store {
  fs::path home;
  std::string longID;

  Store() {
    std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    // mkdtemp replaces the XXXXXX in place; XDG_CONFIG_HOME is set to the new folder before any
    // session is saved.
    home = templ;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    for (int i = 0; i < kSessions; ++i) {
      // Forty project paths repeat across the sessions; seed i makes session i's first request
      // start with "Abschnitt i: ", and later requests use the seed plus the message index.
      Session s = newSession("/home/nutzer/projekt" + std::to_string(i % 40));
      s.Title = "Sitzung " + std::to_string(i);
      s.Messages = bench::sampleHistory(kMessagesEach, i);
      if (!saveSession(s)) std::abort();
    }
    Session big = newSession("/home/nutzer/gross");
    big.Title = "Lange Sitzung";
    big.Messages = bench::sampleHistory(kLongSession, 7);
    if (!saveSession(big)) std::abort();
    longID = big.ID;
  }
  ~Store() { fs::remove_all(home); }

  // A new modification time on every file makes the next listing read them all.
  void touchAll() const {
    // The static counter gives every call a later modification time than the previous one, while
    // UTIME_OMIT leaves access times untouched.
    static long tick = 0;
    const timespec when[2] = {{0, UTIME_OMIT}, {1700000000 + ++tick, 0}};
    for (const auto& entry : fs::directory_iterator(sessionDir())) {
      ::utimensat(AT_FDCWD, entry.path().c_str(), when, 0);
    }
  }
};

Store& store() {
  // Built once on first use, during the first benchmark's setup and outside its timed loop; the
  // destructor removes the folder when the program exits.
  static Store s;
  return s;
}

void BM_ListFirst(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    // Touching the files is paused out of the timing, so only the listing is measured.
    state.PauseTiming();
    s.touchAll();
    state.ResumeTiming();
    auto list = listSessions();
    if (list.size() != kSessions + 1) state.SkipWithError("unvollständige Liste");
  }
}
BENCHMARK(BM_ListFirst)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListCached(benchmark::State& state) {
  store();
  // One listing before the loop means every timed listing follows an earlier one over unchanged
  // files.
  listSessions();
  for (auto _ : state) {
    auto list = listSessions();
    if (list.size() != kSessions + 1) state.SkipWithError("unvollständige Liste");
  }
}
BENCHMARK(BM_ListCached)->Unit(benchmark::kMillisecond);

void BM_ListSearch(benchmark::State& state) {
  store();
  for (auto _ : state) {
    // This query text begins the first request of session 1999 and the requests of a few
    // neighbouring sessions.
    auto list = listSessions("abschnitt 1999:");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadAndRender10k(benchmark::State& state) {
  const std::string id = store().longID;
  for (auto _ : state) {
    auto session = loadSession(id);
    if (!session) {
      state.SkipWithError(session.error().text().c_str());
      // Stops after the first failure so the error is not repeated on every iteration.
      break;
    }
    auto items = viewItems(session->Messages);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_LoadAndRender10k)->Unit(benchmark::kMillisecond);

void BM_Save10k(benchmark::State& state) {
  // Loaded once outside the loop, so each iteration times only the save of the same 10,000
  // messages.
  auto session = loadSession(store().longID);
  if (!session) return state.SkipWithError(session.error().text().c_str());
  for (auto _ : state) {
    if (!saveSession(*session)) state.SkipWithError("Speichern fehlgeschlagen");
  }
}
BENCHMARK(BM_Save10k)->Unit(benchmark::kMillisecond);

}  // namespace
