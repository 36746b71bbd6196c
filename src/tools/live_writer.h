#pragma once
// The sink of a running command's output: keeps it for the result and shows
// it live in short bursts.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace varnix {

// Line ends as "\n", terminal control sequences removed.
std::string cleanOutput(std::string_view text);

class LiveWriter {
 public:
  using EmitFunc = std::function<void(const std::string&)>;

  // `emit` receives the live output, on a thread of the writer's own and
  // never under its lock, so a slow receiver holds up neither the command
  // nor any timer. Without it nothing is shown live.
  explicit LiveWriter(EmitFunc emit = {});
  // Drops what was not shown yet; `close` shows it.
  ~LiveWriter();
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

  // Takes output as it arrives; dropped after close.
  void Write(std::string_view bytes);
  // Shows the rest on the calling thread, after every earlier burst; later output is dropped.
  void close();
  // Everything kept, cleaned; marked when its beginning was dropped.
  std::string text() const;

 private:
  void sendLoop();
  // Lock held: the pending output that can be shown, taken out of it; a
  // character not yet complete stays back unless `final`.
  std::string takeReady(bool final);
  bool hasReady() const;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::string all_;
  bool cut_ = false;
  std::string pend_;
  bool closed_ = false;
  EmitFunc emit_;
  // Started with the first output; shows it in bursts.
  std::thread sender_;
  bool senderFailed_ = false;
};

}  // namespace varnix
