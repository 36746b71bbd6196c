/*
 * Runs an external checker and collects its combined output within a time limit. findOnPath turns
 * a bare program name into the first executable regular file on PATH. runChecker spawns the
 * program with stdin from /dev/null and stdout and stderr joined in one pipe, in the temp folder
 * and in a new process group. It reads up to 256 KiB until end of file or the deadline, then kills
 * the group and reaps the child. CheckerRun reports whether the program started, timed out or
 * exited with a status other than zero.
 */
#include "tools/files/checker_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/child_env.h"

namespace varnix {

namespace {

constexpr size_t kOutputLimit = 256 * 1024;

bool executableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Refuses names containing '/' and returns nothing when PATH is unset. With PATH "/a::/b",
// "/a/name" is tried before "/b/name", and the empty entry is skipped.
std::optional<std::string> findOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string_view dirs = env != nullptr ? env : "";
  size_t start = 0;
  // Letting start equal the size makes the loop visit the last entry after the final colon.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    // An empty entry would mean the working folder; a checker never comes from there.
    if (end > start) {
      std::string candidate(dirs.substr(start, end - start));
      candidate += '/';
      candidate += name;
      if (executableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

CheckerRun runChecker(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
  CheckerRun run;
  int pipeFds[2];
  // When the pipe cannot be made, the result comes back with started false.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  std::error_code ec;
  const std::string tempDir = std::filesystem::temp_directory_path(ec).string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // The working folder changes only when the temp path could be found; otherwise the child keeps
  // the caller's. addchdir_np is a glibc extension.
  if (!ec) posix_spawn_file_actions_addchdir_np(&actions, tempDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // In the child, no signal is blocked and SIGPIPE gets its default action, so an ignored SIGPIPE
  // in this process is not passed on.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Process group 0 makes the child lead a group of its own, so kill(-pid) later reaches its
  // descendants too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp = environmentPointers(env);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must already be a path, for example one from
  // findOnPath.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return run;
  }
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that times out loops back, and the deadline check then sets timedOut.
    if (ready == 0) continue;
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Bytes past 256 KiB are still read but dropped, so the pipe keeps draining and the child does
    // not block on a full pipe.
    const size_t room = kOutputLimit - std::min(kOutputLimit, run.output.size());
    run.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(pipeFds[0]);
  // Whatever the checker left behind goes with it.
  ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Death by a signal counts as failed. After a timeout, failed is left as it was.
  if (!run.timedOut) run.failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return run;
}

}  // namespace varnix
