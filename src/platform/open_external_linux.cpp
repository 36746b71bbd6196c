/*
 * Starts xdg-open through posix_spawn with its standard streams on /dev/null, the environment from
 * childEnvironment and a process group of its own. A detached thread then reaps it, so no finished
 * process entry stays behind. isWebAddress and isLoopbackWebAddress judge an address by its text
 * alone. openWebAddress refuses anything isWebAddress rejects before it calls openExternal.
 */
#include "platform/open_external.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_env.h"
#include "platform/process_path.h"

namespace varnix {

Status openExternal(std::string_view target) {
  const std::string opener = findProgram("xdg-open");
  if (opener.empty()) return fail("Kein Programm zum Öffnen gefunden (xdg-open fehlt).");
  const std::string arg(target);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener and the browser it may start neither read our input nor write into our output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own: Ctrl-C in our terminal does not end the browser it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its process group id.
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp = environmentPointers(env);
  const int rc = posix_spawn(&pid, opener.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::string("xdg-open ließ sich nicht starten: ") + std::strerror(rc));
  // The caller never waits for the opener; this thread waits for it so that its process entry is
  // freed.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool isWebAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.size() <= scheme.size()) continue;
    const bool same = std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (same && address[scheme.size()] != '/') return true;
  }
  return false;
}

bool isLoopbackWebAddress(std::string_view address) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.starts_with(scheme)) rest = address.substr(scheme.size());
  }
  if (rest.empty()) return false;
  std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
  if (host.find('@') != std::string_view::npos) return false;
  std::string_view port;
  // Bracketed IPv6: the port is whatever follows ']', so "[::1]:8080" gives host "[::1]" and port
  // ":8080".
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // A port is a colon and one to five digits; "localhost:" and "localhost:123456" both fail.
    if (port.size() < 2 || port.size() > 6 || port[0] != ':') return false;
    if (!std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

Status openWebAddress(std::string_view address) {
  if (!isWebAddress(address)) return fail("Nur Webadressen (http, https) lassen sich im Browser öffnen.");
  return openExternal(address);
}

}  // namespace varnix
