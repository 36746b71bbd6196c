#pragma once
// What one streamed model call hands out while it runs and when it ends.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "common/message.h"

namespace varnix {

// Figures of one model call; 0 when the server does not report them.
struct Stats {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  double TokensPerSec = 0;
};

// Callbacks of one streamed call, run on the caller's thread in stream order.
struct Live {
  // Each non-empty piece of answer text.
  std::function<void(std::string_view piece)> Text;
  // Each non-empty piece of reasoning.
  std::function<void(std::string_view piece)> Thought;
  // Each tool-call piece: the call's name so far and all its arguments so far.
  std::function<void(std::string_view name, std::string_view arguments)> Tool;
  // How much of a long prompt the server has read, in percent.
  std::function<void(int64_t percent)> Read;
  // The place in the server's queue; 0 when no longer waiting.
  std::function<void(int64_t place)> Queue;
};

// Missing callbacks replaced by ones that do nothing.
Live withDefaults(Live live);

// The result of a call: the assistant message gathered (also on failure), the
// finish reason, the figures, and the error when the call failed.
struct ChatReply {
  Message message;
  std::string finish;
  Stats stats;
  std::optional<Error> error;
};

}  // namespace varnix
