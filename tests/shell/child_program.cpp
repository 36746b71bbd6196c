/*
 * Starts a program in a forked child, with standard output and error on pipes and standard input
 * on either a pipe fed with a fixed text or a pseudo terminal. Two reader threads collect the
 * outputs, appending under mu_ and signalling cv_. waitOut and waitErr block on that signal until
 * a text appears, and out() and err() copy the buffers under the same lock. wait polls for the
 * exit and joins the readers, and the destructor kills a child whose exit was never collected.
 */
#include "shell/child_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace varnix::testing {

namespace {

// Builds the child's environment as NAME=value strings from this process's variables, with
// spec.env applied in order on top: a set value replaces the name and a nullopt removes it.
// Entries without '=' are dropped, and the map sorts the result by name.
std::vector<std::string> environment(const ChildSpec& spec) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Returns a null-terminated array pointing into the strings' own buffers, so `strings` must stay
// alive and unchanged until execve has used it.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProgram::ChildProgram(const ChildSpec& spec) {
  // Copied because the pointer arrays need writable buffers. argv[0] is used as the path, and PATH
  // is not searched.
  std::vector<std::string> args = spec.args;
  std::vector<std::string> env = environment(spec);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  int in[2] = {-1, -1}, out[2], err[2];
  int terminalChild = -1;
  if (spec.terminal) {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) std::abort();
    terminalChild = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminalChild < 0) std::abort();
  } else if (::pipe2(in, O_CLOEXEC) != 0) {
    std::abort();
  }
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();

  pid_ = ::fork();
  // In the child, dup2 keeps descriptors 0 to 2 open across execve, while each other descriptor
  // opened here closes there through O_CLOEXEC. Exit code 126 means the folder change failed, and
  // 127 means execve did.
  if (pid_ == 0) {
    ::dup2(spec.terminal ? terminalChild : in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!spec.folder.empty() && ::chdir(spec.folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (spec.terminal) {
    ::close(terminalChild);
  } else {
    ::close(in[0]);
    // The whole input is written before the reader threads start, stopping early on a write error.
    // Closing in[1] afterwards gives the child end of file.
    size_t done = 0;
    while (done < spec.input.size()) {
      const ssize_t n = ::write(in[1], spec.input.data() + done, spec.input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  outReader_ = std::thread([this] { read(outFd_, out_); });
  errReader_ = std::thread([this] { read(errFd_, err_); });
}

ChildProgram::~ChildProgram() {
  // Without a collected exit code the child is killed and reaped, so its pipes close and the
  // reader threads can reach end of file and be joined.
  if (!code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (terminal_ >= 0) ::close(terminal_);
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  ::close(outFd_);
  ::close(errFd_);
}

void ChildProgram::read(int fd, std::string& into) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // An interrupted read is retried; end of file or any other error ends the thread.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard lock(mu_);
      into.append(chunk, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
}

void ChildProgram::signal(int sig) { ::kill(pid_, sig); }

void ChildProgram::type(std::string_view text) {
  ASSERT_GE(terminal_, 0) << "no terminal";
  ASSERT_EQ(::write(terminal_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool ChildProgram::waitFor(const std::string& text, std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate runs under mu_, the lock read() holds while appending, so it never sees a
  // half-appended chunk. False means the timeout passed without the needle.
  return cv_.wait_for(lock, timeout, [&] { return text.find(needle) != std::string::npos; });
}

bool ChildProgram::waitOut(std::string_view needle, std::chrono::milliseconds timeout) {
  return waitFor(out_, needle, timeout);
}

bool ChildProgram::waitErr(std::string_view needle, std::chrono::milliseconds timeout) {
  return waitFor(err_, needle, timeout);
}

std::optional<int> ChildProgram::wait(std::chrono::milliseconds timeout) {
  if (code_) return code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // For example, exit(3) gives 3, and a child ended by SIGKILL (9) gives 137.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The output ends with the program (background children were stopped by it).
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
      return code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProgram::out() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string ChildProgram::err() {
  std::lock_guard lock(mu_);
  return err_;
}

ChildResult runChild(const ChildSpec& spec) {
  ChildProgram child(spec);
  // On timeout the code is -1, and the ChildProgram destructor then kills the child.
  auto code = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(code.has_value()) << "still running; stderr: " << child.err();
  return {code.value_or(-1), child.out(), child.err()};
}

}  // namespace varnix::testing
