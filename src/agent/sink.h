#pragma once
// Where an agent reports everything it does: the window (through the
// application), or nowhere much for an explorer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnix {

// All operations run on the turn's task, except `ToolOutput`, which may come
// from the task that collects a command's output. The agent never calls a
// sink while holding its own lock.
class Sink {
 public:
  virtual ~Sink() = default;

  // The history or the summary changed; the session should be stored.
  virtual void Changed() = 0;
  // Before every model call: returns once what `Changed` reported is stored,
  // so that a crash during the call loses nothing the model was sent.
  virtual void Flush() {}
  // Estimated context use in tokens, and the context size (0 = unknown).
  virtual void Context(int64_t used, int64_t size) = 0;
  // Text and thoughts streamed by the attempt that just failed are void.
  virtual void Discard() = 0;
  // A short message to the user about what the application does.
  virtual void Notice(const std::string& text) = 0;
  // The status line while the model works.
  virtual void Progress(const std::string& text, int64_t number) = 0;
  // A piece of the streamed answer.
  virtual void Text(std::string_view piece) = 0;
  // A piece of the streamed reasoning.
  virtual void Thought(std::string_view piece) = 0;
  // A tool call finished; `result` is exactly what the model reads.
  virtual void ToolEnd(const std::string& id, const std::string& result, bool failed,
                       const std::vector<std::string>& pictures) = 0;
  // Live output of a running tool.
  virtual void ToolOutput(const std::string& id, const std::string& text) = 0;
  // A tool call starts.
  virtual void ToolStart(const std::string& id, const std::string& name, const std::string& label,
                         const std::string& summary, const std::string& arguments) = 0;
};

}  // namespace varnix
