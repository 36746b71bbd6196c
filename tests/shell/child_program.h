#pragma once
// A program run as a child with its output read as it comes: standard input
// either a pseudo terminal to type into or a pipe with a fixed text.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varnix::testing {

struct ChildSpec {
  // The program's path first.
  std::vector<std::string> args;
  // Set on top of this process's environment; nothing removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string folder;
  bool terminal = false;
  // Standard input when it is no terminal; closed after it.
  std::string input;
};

class ChildProgram {
 public:
  explicit ChildProgram(const ChildSpec& spec);
  // Kills the child if it still runs.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  void signal(int sig);
  // Writes to the terminal, as typing does.
  void type(std::string_view text);
  // Waits until standard output or error holds `needle`.
  bool waitOut(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool waitErr(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit code (128 + signal when a signal ended it); nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::string out();
  std::string err();

 private:
  void read(int fd, std::string& into);
  bool waitFor(const std::string& text, std::string_view needle, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::optional<int> code_;
  int terminal_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  std::thread outReader_;
  std::thread errReader_;
};

// Runs the program to its end with no terminal.
struct ChildResult {
  int code = -1;
  std::string out;
  std::string err;
};
ChildResult runChild(const ChildSpec& spec);

}  // namespace varnix::testing
