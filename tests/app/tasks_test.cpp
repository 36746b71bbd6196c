// The turn task registry when the system has no thread left to give.
#include "app/tasks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/sanitizers.h"

namespace varnix {
namespace {

// The address space in use now, from /proc; 0 when unreadable.
rlim_t addressSpaceNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::strtoull(line.c_str() + 7, nullptr, 10)) * 1024;
  }
  return 0;
}

// Caps the address space so that no thread's stack fits, then starts a task.
// Exits 0 when that is an error and nothing waits for the task.
[[noreturn]] void startWithoutRoom() {
  const rlim_t now = addressSpaceNow();
  if (now == 0) std::exit(2);
  const rlimit cap{now + (1 << 20), now + (1 << 20)};
  if (::setrlimit(RLIMIT_AS, &cap) != 0) std::exit(3);
  {
    Tasks tasks;
    auto started = tasks.run([] {});
    if (started) std::exit(4);
    if (started.error().text().find("Einen neuen Ablauf starten") != 0) std::exit(5);
    // Leaving the scope waits for the tasks: none runs, so it returns.
  }
  std::exit(0);
}

TEST(Tasks, AThreadThatCannotStartIsAnErrorAndNothingWaitsForIt) {
#ifdef VARNIX_UNDER_SANITIZER
  GTEST_SKIP() << "the sanitizer runtime needs address space beyond the limit this test sets";
#endif
  // A fresh process: one that ran threads before keeps their stacks for reuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startWithoutRoom(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnix
