#pragma once
// Whether processes still run, read from /proc; ended processes that nobody
// has collected yet count as gone.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace varnix::testing {

struct ProcStat {
  char state = 0;
  long group = 0;
};

// State and process group of `pid`; state 0 when there is no such process.
inline ProcStat procStat(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name in brackets may hold anything; the fields follow its last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  ProcStat st;
  long parent = 0;
  rest >> st.state >> parent >> st.group;
  return st;
}

inline bool processRunning(long pid) {
  const char s = procStat(pid).state;
  return s != 0 && s != 'Z' && s != 'X';
}

inline bool groupRunning(long group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcStat st = procStat(std::stol(name));
    if (st.group == group && st.state != 0 && st.state != 'Z' && st.state != 'X') return true;
  }
  return false;
}

}  // namespace varnix::testing
