// Started by app_start_bench: builds the backend as the program does,
// answers one GetState through the bridge, and reports its memory, idle and
// with the session named on the command line open.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/bridge.h"

namespace {

long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  auto app = varnix::NewApp();
  auto state = varnix::callBridge(*app, "GetState", nlohmann::json::array());
  if (!state) return 1;
  const std::string answer = state->dump();
  std::printf("state %zu\n", answer.size());
  std::fflush(stdout);
  std::printf("rss_idle_kb %ld\n", residentKB());
  if (argc > 1) {
    auto opened = varnix::callBridge(*app, "OpenSession", nlohmann::json::array({argv[1]}));
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().text().c_str());
      return 1;
    }
    std::printf("items %zu\n", (*opened)["items"].size());
    std::printf("rss_session_kb %ld\n", residentKB());
  }
  std::fflush(stdout);
  return 0;
}
