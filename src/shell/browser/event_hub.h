#pragma once
// The pages' event streams: every event goes to every open page as one
// server-sent event. A page that stops reading is dropped; when it comes back
// it opens a new stream and asks for the state afresh.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace varnix {

// One server-sent event: "event: <name>", "data: <payload JSON>".
std::string sseMessage(std::string_view name, const nlohmann::ordered_json& payload);

class EventHub {
 public:
  struct Stream;

  // A page's stream; it starts with the pinned messages.
  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);

  // To every open stream.
  void send(std::string_view name, const nlohmann::ordered_json& payload);
  // Sent now and to every stream opened until `unpin` (a waiting dialog, the theme).
  void pin(const std::string& key, std::string_view name, const nlohmann::ordered_json& payload);
  // Removes the pin and sends a last event to every open stream.
  void unpin(const std::string& key, std::string_view name, const nlohmann::ordered_json& payload);

  // The stream's next message: an empty text when `wait` passed without one
  // (time for a keep-alive), nothing when the stream was closed or dropped.
  std::optional<std::string> next(Stream& stream, std::chrono::milliseconds wait);

  // Ends every stream, now and later.
  void shutdown();
  size_t openStreams() const;

  // A stream whose unread messages pass this is dropped.
  static constexpr size_t kMaxQueued = 32 * 1024 * 1024;

 private:
  void queueLocked(Stream& stream, const std::string& message);

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::map<std::string, std::string> pinned_;
  bool ended_ = false;
};

struct EventHub::Stream {
  std::condition_variable cv;
  std::deque<std::string> queue;
  size_t queued = 0;
  bool closed = false;
};

}  // namespace varnix
