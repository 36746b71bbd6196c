/*
 * Starts a program detached in a session of its own, with argv and envp built from copies of the
 * given strings and the filtered child environment, and returns only whether the start succeeded.
 */
#include "platform/detached.h"

#include <spawn.h>

#include "platform/child_env.h"

namespace varnix {

Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID makes the child leader of a new session, apart from this process's session.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program;
  // Copies give writable buffers for the char* array; the program path doubles as argv[0].
  std::vector<std::string> argStore = args;
  std::vector<char*> argv{path.data()};
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = childEnvironment(env);
  std::vector<char*> envp = environmentPointers(envStore);
  pid_t pid = 0;
  // With no file actions the child inherits this process's open descriptors; posix_spawn does not
  // search PATH, so `program` must be a path.
  const int err = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself rather than setting errno.
  if (err != 0) return fail(errnoError("Programm " + path + " starten", err));
  return {};
}

}  // namespace varnix
