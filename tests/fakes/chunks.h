#pragma once
// Pieces of a streamed chat-completions reply, shaped like real servers' chunks:
// one "data: {...}" event each, with the envelope members ("id", "object",
// "created", "model", "system_fingerprint") that real servers send along.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace varnix::fake {

using Ms = std::chrono::milliseconds;
using ojson = nlohmann::ordered_json;

// Bytes written to the stream at once, after waiting `delay`.
struct Step {
  std::string bytes;
  Ms delay{0};

  Step after(Ms wait) && {
    delay = wait;
    return std::move(*this);
  }
};

// Any chunk as an event line.
Step data(const ojson& chunk);
// Bytes exactly as given: partial lines, over-long lines, garbage.
Step raw(std::string bytes);
// A comment line (": text"), as proxies send to keep a stream alive.
Step comment(std::string_view text);
// The end marker "data: [DONE]".
Step done();

// A chunk with one choice carrying `delta`; `finish` empty means null.
Step delta(const ojson& delta, std::string_view finish = "");
// The opening chunk: role "assistant", content null.
Step start();
Step text(std::string_view piece);
// A reasoning piece under "reasoning_content" (or another member name, e.g. "reasoning").
Step reasoning(std::string_view piece, std::string_view member = "reasoning_content");
// A tool-call piece; an empty id or name is left out, as in follow-up pieces.
Step toolCall(int index, std::string_view id, std::string_view name, std::string_view arguments);
// An empty delta with the finish reason.
Step finish(std::string_view reason);
// The closing chunk with empty "choices", "usage" and "timings".
Step usage(int64_t promptTokens, int64_t completionTokens, double tokensPerSecond);
// A chunk reporting how far the server has read the prompt.
Step progress(int64_t total, int64_t cache, int64_t processed);
// The home service's queue place chunk ("warteschlange").
Step queue(int64_t place);
// An error inside the stream, with a numeric or a text code.
Step error(std::string_view message, int64_t code);
Step error(std::string_view message, std::string_view code);

// Bodies of the fact endpoints.
ojson modelsBody(const std::vector<std::string>& ids);
ojson propsBody(int64_t nCtx, bool vision);

}  // namespace varnix::fake
