#pragma once
// Programs started hidden in a process group of their own, so that stopping
// one ends everything it started.
//
// Lifecycle: startGroup, then wait() for the program itself, then release()
// (which decides the fate of what the program left behind), then
// finishOutput(). kill() may come from any thread at any time; after the
// release it does nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

// Receives output as it arrives, always from the group's reading thread.
using OutputFunc = std::function<void(std::string_view)>;

struct ProcessSpec {
  // A path, or a name looked up on the search path.
  std::string program;
  std::vector<std::string> args;
  // Working folder; empty keeps the current one.
  std::string folder;
  // Set on top of this process's own environment (a name given here wins),
  // which reaches the program without varnix's credentials (child_env.h).
  std::vector<std::pair<std::string, std::string>> env;
  // Standard input; without it the program reads an empty input.
  std::optional<std::string> input;
  // Standard input stays open for writeInput until closeInput (a program
  // that talks over its input and output); `input` is unused then.
  bool liveInput = false;
  // Standard output, and standard error too unless `errors` is set.
  OutputFunc output;
  OutputFunc errors;
  // How long the output may stay open after the program ended (a child it
  // left behind may hold it).
  std::chrono::milliseconds outputWait{3000};
};

class ProcGroup {
 public:
  struct Impl;
  explicit ProcGroup(std::unique_ptr<Impl> impl);
  // A group not released yet is released without keeping anything.
  ~ProcGroup();
  ProcGroup(const ProcGroup&) = delete;
  ProcGroup& operator=(const ProcGroup&) = delete;

  // Waits until the program itself has ended. Its exit code; -1 when the
  // system gives none (ended by a signal).
  int wait();
  // Ends every process of the group.
  void kill();
  // Lets go of the group. `keep`: processes still in it go on running;
  // otherwise they are ended.
  void release(bool keep);
  // Waits up to `ProcessSpec::outputWait` for the output to be closed by every
  // process holding it, then stops reading. False when it stayed open.
  bool finishOutput();
  // The group's id, for diagnostics and tests.
  long id() const;

  // With `liveInput`: writes all of `data` to the program's input, waiting
  // while the pipe is full until `ctx` ends. Fails when the program closed
  // its input or the input was closed here. Safe from several threads.
  Status writeInput(std::string_view data, const Context& ctx);
  // Closes the program's input: it reads the end.
  void closeInput();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the program in a new group. Fails with a German text when the
// program or the working folder is missing or the system refuses the start.
Result<std::shared_ptr<ProcGroup>> startGroup(ProcessSpec spec);

}  // namespace varnix
