#pragma once
// Server-sent events read line by line: the fields an MCP stream uses
// (data, id, retry, event), an event complete at its blank line.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

struct SseEvent {
  std::string type = "message";
  std::string data;
  // The last event id seen on the stream so far, this event's if it had one.
  std::string lastId;
};

class SseEvents {
 public:
  // Takes one line (without its break); an event when the line completed one
  // that has data. An event of only an id or a retry (a priming event) gives
  // nothing but is remembered.
  std::optional<SseEvent> line(std::string_view line);

  const std::string& lastId() const { return lastId_; }
  // The wait before reconnecting the server asked for, if it did.
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

 private:
  std::string type_;
  std::string data_;
  bool hasData_ = false;
  std::string lastId_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace varnix
