#include "model/reply_stream.h"

#include <re2/re2.h>

#include <cmath>

#include "base/json.h"
#include "base/utf8.h"
#include "model/call_id.h"
#include "model/errors.h"

namespace varnix {

namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() && !it->is_null() ? &*it : nullptr;
}

std::string_view text(const json& obj, const char* key) {
  const json* m = member(obj, key);
  return m != nullptr && m->is_string() ? std::string_view(m->get_ref<const std::string&>()) : std::string_view();
}

std::optional<int64_t> integer(const json& obj, const char* key) {
  const json* m = member(obj, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->is_number_float() ? static_cast<int64_t>(m->get<double>()) : m->get<int64_t>();
}

}  // namespace

ReplyStream::ReplyStream(const Live& live) : live_(live) {}

ReplyStream::Next ReplyStream::line(std::string_view line) {
  if (line.starts_with(':')) {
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
  const json c = json::parse(rest, nullptr, false);
  if (c.is_discarded() || !c.is_object()) return Next::More;

  if (const json* e = member(c, "error")) {
    int status = 0;
    std::string body;
    if (e->is_object()) {
      const json* code = member(*e, "code");
      body = text(*e, "message");
      if (code != nullptr && code->is_number()) {
        status = static_cast<int>(code->is_number_float() ? code->get<double>() : code->get<int64_t>());
      } else if (code != nullptr && code->is_string()) {
        // The code stays readable from the whole chunk.
        body = rest;
      }
    } else if (e->is_string()) {
      body = e->get<std::string>();
    }
    error_ = apiError(status, std::move(body));
    return Next::Failed;
  }
  if (const json* queue = member(c, "warteschlange")) {
    if (auto place = integer(*queue, "platz")) live_.Queue(*place);
    return Next::More;
  }
  apply(c);
  return Next::More;
}

void ReplyStream::apply(const json& c) {
  if (const json* p = member(c, "prompt_progress")) {
    const int64_t total = integer(*p, "total").value_or(0);
    const int64_t cache = integer(*p, "cache").value_or(0);
    const int64_t processed = integer(*p, "processed").value_or(0);
    if (total - cache > 4000 && processed < total) live_.Read((processed - cache) * 100 / (total - cache));
  }
  if (const json* u = member(c, "usage"); u != nullptr && u->is_object()) {
    stats_.PromptTokens = integer(*u, "prompt_tokens").value_or(0);
    stats_.CompletionTokens = integer(*u, "completion_tokens").value_or(0);
  }
  if (const json* t = member(c, "timings"); t != nullptr && t->is_object()) {
    if (const json* tps = member(*t, "predicted_per_second"); tps != nullptr && tps->is_number()) {
      stats_.TokensPerSec = tps->get<double>();
    }
  }
  const json* choices = member(c, "choices");
  if (choices == nullptr || !choices->is_array()) return;
  for (const json& choice : *choices) {
    if (const json* d = member(choice, "delta")) delta(*d);
    if (const std::string_view reason = text(choice, "finish_reason"); !reason.empty()) finish_ = reason;
  }
}

void ReplyStream::delta(const json& d) {
  const std::string_view rc = text(d, "reasoning_content");
  const std::string_view r = text(d, "reasoning");
  // A server that fills both members with the same piece would double it.
  if (!rc.empty() != !r.empty()) {
    const std::string_view piece = rc.empty() ? r : rc;
    if (msg_.Thought.empty()) {
      if (reasoning_.empty() && !reasoningLong_) reasoningStart_ = std::chrono::steady_clock::now();
      // Only the head is ever kept; a few bytes more tell that it was longer.
      const size_t room = kThoughtLimit + 4 > reasoning_.size() ? kThoughtLimit + 4 - reasoning_.size() : 0;
      reasoning_.append(piece.substr(0, room));
      if (piece.size() > room) reasoningLong_ = true;
    }
    live_.Thought(piece);
  }
  if (const std::string_view piece = text(d, "content"); !piece.empty()) {
    closeReasoning();
    content_.append(piece);
    live_.Text(piece);
  }
  const json* pieces = member(d, "tool_calls");
  if (pieces == nullptr || !pieces->is_array()) return;
  for (const json& piece : *pieces) {
    const int64_t index = integer(piece, "index").value_or(0);
    auto [it, fresh] = byIndex_.try_emplace(index, calls_.size());
    if (fresh) calls_.emplace_back();
    ToolCall& call = calls_[it->second];
    if (const std::string_view id = text(piece, "id"); !id.empty()) call.ID = id;
    if (const json* f = member(piece, "function")) {
      if (const std::string_view name = text(*f, "name"); !name.empty() && call.Function.Name.empty()) {
        call.Function.Name = name;
      }
      call.Function.Arguments.append(text(*f, "arguments"));
    }
    closeReasoning();
    live_.Tool(call.Function.Name, call.Function.Arguments);
  }
}

void ReplyStream::closeReasoning() {
  if (!msg_.Thought.empty() || reasoning_.empty()) return;
  if (reasoningLong_ || reasoning_.size() > kThoughtLimit) {
    msg_.Thought = std::string(utf8Head(reasoning_, kThoughtLimit)) + std::string(kCutMark);
  } else {
    msg_.Thought = reasoning_;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - reasoningStart_;
  msg_.ThoughtSec = std::llround(took.count());
  reasoning_.clear();
  reasoning_.shrink_to_fit();
}

Message ReplyStream::finish() {
  closeReasoning();
  msg_.Role = "assistant";
  msg_.Content = std::move(content_);
  for (size_t i = 0; i < calls_.size(); ++i) {
    if (calls_[i].ID.empty()) calls_[i].ID = newCallID(i);
  }
  msg_.ToolCalls = std::move(calls_);
  return std::move(msg_);
}

}  // namespace varnix
