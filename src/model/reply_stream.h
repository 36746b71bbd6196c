#pragma once
// Turns the lines of a streamed chat reply into one assistant message while
// handing every piece to the live callbacks.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/chat_types.h"
#include "model/chunk_json.h"

namespace varnix {

class ReplyStream {
 public:
  enum class Next { More, Done, Failed };
  static constexpr size_t kThoughtLimit = 60000;

  // `live` must have every callback set and outlive the stream.
  explicit ReplyStream(const Live& live);

  // One line as read (without its line break). Done after "data: [DONE]",
  // Failed after an error chunk (see `error`).
  Next line(std::string_view line);

  // Ends the stream: the reasoning is closed and the tool calls are added in
  // the order their indices first appeared.
  Message finish();

  const std::string& finishReason() const { return finish_; }
  const Stats& stats() const { return stats_; }
  bool sawDone() const { return done_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  void apply(const Chunk& chunk);
  void delta(const ChunkChoice& choice);
  void closeReasoning();

  const Live& live_;
  Message msg_;
  std::string content_;
  std::string reasoning_;
  bool reasoningLong_ = false;
  std::chrono::steady_clock::time_point reasoningStart_;
  std::vector<ToolCall> calls_;
  std::unordered_map<int64_t, size_t> byIndex_;  // stream index -> position in calls_
  std::string finish_;
  Stats stats_;
  bool done_ = false;
  std::optional<Error> error_;
};

}  // namespace varnix
