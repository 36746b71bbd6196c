#pragma once
// The sink of a running command's output: keeps it for the result and shows
// it live in short bursts.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/timer.h"

namespace varnix {

// Line ends as "\n", terminal control sequences removed.
std::string cleanOutput(std::string_view text);

class LiveWriter {
 public:
  using EmitFunc = std::function<void(const std::string&)>;

  // `emit` receives the live output; without it nothing is shown live.
  explicit LiveWriter(EmitFunc emit = {});
  ~LiveWriter();
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

  // Takes output as it arrives; dropped after close.
  void Write(std::string_view bytes);
  // Shows what is pending, holding back a character not yet complete.
  void flush();
  // Shows the rest; later output is dropped.
  void close();
  // Everything kept, cleaned; marked when its beginning was dropped.
  std::string text() const;

 private:
  void send(bool final);

  mutable std::mutex mu_;
  std::string all_;
  bool cut_ = false;
  std::string pend_;
  bool flushPending_ = false;
  bool timerMade_ = false;
  bool closed_ = false;
  EmitFunc emit_;
  // Last, so it is stopped before the buffers its callback uses go away.
  Timer timer_;
};

}  // namespace varnix
