// fake-home PORT: serves the fake home service on 127.0.0.1:PORT (0 picks a
// free port) until SIGINT or SIGTERM. Prints its address on the first line;
// POST /_fake/knobs changes the offer, the credit and the failures.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "fakes/fake_home.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "invalid port: %s\n", argv[1]);
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  varnix::fake::FakeHome home(static_cast<int>(port));
  home.enableControl();
  std::printf("%s\n", home.address().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  return 0;
}
