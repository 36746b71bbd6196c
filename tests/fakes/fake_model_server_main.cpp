// fake-model-server SCRIPT PORT: serves the script's replies on 127.0.0.1:PORT
// (0 picks a free port) until SIGINT or SIGTERM. Prints the base address on the
// first line of its output. See script.h for the script form; GET
// /_fake/requests returns the recorded requests, POST /_fake/replies appends replies.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/fake_model.h"
#include "fakes/script.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCRIPT PORT\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long port = std::strtol(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "invalid port: %s\n", argv[2]);
    return 2;
  }
  auto script = varnix::fake::loadScript(argv[1]);
  if (!script) {
    std::fprintf(stderr, "%s\n", script.error().text().c_str());
    return 1;
  }

  // Block the stop signals before the server's threads start, so sigwait gets them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  varnix::fake::FakeModelServer server(static_cast<int>(port));
  varnix::fake::apply(std::move(*script), server);
  server.enableControl();
  std::printf("%s\n", server.baseURL().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
