/*
 * Turns each line of a streamed chat reply into live callbacks and an assistant message. `line`
 * takes one stream line at a time. Comment lines only report a queue place. A "data:" payload is
 * parsed into a chunk, and that chunk either ends the stream, fails it or goes through `apply` and
 * `delta`. Reasoning is buffered until the first content or tool piece, and `closeReasoning` then
 * turns it into the message's thought. Feed every line first and call `finish` once at the end,
 * because it moves the collected text and calls out of the object.
 */
#include "model/reply_stream.h"

#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/trim.h"
#include "base/utf8.h"
#include "model/written_calls/call_id.h"
#include "model/errors.h"

namespace varnix {

ReplyStream::ReplyStream(const Live& live) : live_(live) {}

ReplyStream::Next ReplyStream::line(std::string_view line) {
  if (line.starts_with(':')) {
    // A line starting with ':' is a stream comment; only a horde queue position in it is passed
    // on, and any other comment is ignored.
    static const RE2 hordeQueue(R"(^:\s*horde queue_position=(\d+))");
    int64_t place = 0;
    if (RE2::PartialMatch(line, hordeQueue, &place)) live_.Queue(place);
    return Next::More;
  }
  if (!line.starts_with("data:")) return Next::More;
  const std::string_view rest = trimSpace(line.substr(5));
  if (rest == "[DONE]") {
    done_ = true;
    return Next::Done;
  }
  Chunk chunk;
  if (!parseChunk(rest, chunk)) return Next::More;

  if (chunk.error) {
    const ChunkError& e = *chunk.error;
    int status = 0;
    std::string body = e.message;
    if (e.numericCode) {
      // A numeric code is clamped into the int range, so an out-of-range code still gives a status
      // instead of wrapping.
      status = static_cast<int>(std::clamp<int64_t>(*e.numericCode, INT32_MIN, INT32_MAX));
    } else if (e.textCode) {
      // The code stays readable from the whole chunk.
      body = rest;
    }
    error_ = apiError(status, std::move(body));
    return Next::Failed;
  }
  if (chunk.queue) {
    if (chunk.queuePlace) live_.Queue(*chunk.queuePlace);
    return Next::More;
  }
  apply(chunk);
  return Next::More;
}

void ReplyStream::apply(const Chunk& c) {
  if (c.progress) {
    const auto total = static_cast<__int128>(c.progress->total);
    const auto cache = static_cast<__int128>(c.progress->cache);
    const auto processed = static_cast<__int128>(c.progress->processed);
    // Wider integers keep the subtraction and multiplication from overflowing. For example, total
    // 10000, cache 2000 and processed 6000 give (6000-2000)*100/8000 = 50 percent. Prompts with
    // 4000 or fewer uncached tokens, and finished ones, report nothing.
    if (total - cache > 4000 && processed < total) live_.Read(static_cast<int64_t>((processed - cache) * 100 / (total - cache)));
  }
  if (c.usage) {
    stats_.PromptTokens = c.usage->promptTokens;
    stats_.CompletionTokens = c.usage->completionTokens;
  }
  if (c.tokensPerSec) stats_.TokensPerSec = *c.tokensPerSec;
  for (const ChunkChoice& choice : c.choices) {
    delta(choice);
    if (!choice.finishReason.empty()) finish_ = choice.finishReason;
  }
}

void ReplyStream::delta(const ChunkChoice& d) {
  const std::string_view rc = d.reasoningContent;
  const std::string_view r = d.reasoning;
  // A server that fills both members with the same piece would double it.
  if (!rc.empty() != !r.empty()) {
    // When both members are filled, or neither, the choice adds no reasoning at all.
    const std::string_view piece = rc.empty() ? r : rc;
    // Once the thought has been closed, later reasoning still reaches the live callback but is no
    // longer stored.
    if (msg_.Thought.empty()) {
      if (reasoning_.empty() && !reasoningLong_) reasoningStart_ = std::chrono::steady_clock::now();
      // Only the head is ever kept; a few bytes more tell that it was longer.
      const size_t room = kThoughtLimit + 4 > reasoning_.size() ? kThoughtLimit + 4 - reasoning_.size() : 0;
      reasoning_.append(piece.substr(0, room));
      if (piece.size() > room) reasoningLong_ = true;
    }
    live_.Thought(piece);
  }
  if (!d.content.empty()) {
    closeReasoning();
    content_.append(d.content);
    live_.Text(d.content);
  }
  for (const ChunkToolPiece& piece : d.toolCalls) {
    // A stream index seen for the first time is mapped to the next slot in calls_. Later pieces
    // with that index extend the same call: the name is kept from its first non-empty piece and
    // the arguments are concatenated.
    auto [it, fresh] = byIndex_.try_emplace(piece.index, calls_.size());
    if (fresh) calls_.emplace_back();
    ToolCall& call = calls_[it->second];
    if (!piece.id.empty()) call.ID = piece.id;
    if (!piece.name.empty() && call.Function.Name.empty()) call.Function.Name = piece.name;
    call.Function.Arguments.append(piece.arguments);
    closeReasoning();
    live_.Tool(call.Function.Name, call.Function.Arguments);
  }
}

void ReplyStream::closeReasoning() {
  if (!msg_.Thought.empty() || reasoning_.empty()) return;
  if (reasoningLong_ || reasoning_.size() > kThoughtLimit) {
    // The head is cut at a UTF-8 boundary no longer than the limit, and the cut mark is appended.
    msg_.Thought = std::string(utf8Head(reasoning_, kThoughtLimit)) + std::string(kCutMark);
  } else {
    msg_.Thought = reasoning_;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - reasoningStart_;
  msg_.ThoughtSec = std::llround(took.count());
  reasoning_.clear();
  // The buffer is released, since the thought now holds the only copy.
  reasoning_.shrink_to_fit();
}

Message ReplyStream::finish() {
  closeReasoning();
  msg_.Role = "assistant";
  msg_.Content = std::move(content_);
  for (size_t i = 0; i < calls_.size(); ++i) {
    // Calls the server sent without an ID get one derived from their position.
    if (calls_[i].ID.empty()) calls_[i].ID = newCallID(i);
  }
  msg_.ToolCalls = std::move(calls_);
  return std::move(msg_);
}

}  // namespace varnix
