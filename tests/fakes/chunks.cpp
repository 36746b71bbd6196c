/*
 * Builds the stream steps and fact bodies declared in chunks.h. Every chat chunk starts from
 * envelope, which fixes id, model, creation time and fingerprint. data() then frames the JSON as
 * one "data: ...\n\n" event. delta is the shared path for start, text, reasoning, toolCall and
 * finish, while usage, progress, queue and error build their own bodies. modelsBody and propsBody
 * return plain JSON, not steps.
 */
#include "fakes/chunks.h"

namespace varnix::fake {

namespace {

// A fixed creation time keeps every run's output byte for byte the same.
constexpr int64_t kCreated = 1733912345;

// choices starts empty, and callers push their one choice. ordered_json keeps members in insertion
// order.
ojson envelope() {
  ojson c;
  c["choices"] = ojson::array();
  c["created"] = kCreated;
  c["id"] = "chatcmpl-fake0123456789";
  c["model"] = "fake-model";
  c["system_fingerprint"] = "b4242-fake";
  c["object"] = "chat.completion.chunk";
  return c;
}

}  // namespace

Step data(const ojson& chunk) {
  // Compact on one line, with non-ASCII left raw; invalid UTF-8 is replaced rather than thrown, so
  // broken bytes must go through raw().
  return Step{"data: " + chunk.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n\n"};
}

Step raw(std::string bytes) { return Step{std::move(bytes)}; }

Step comment(std::string_view text) { return Step{": " + std::string(text) + "\n\n"}; }

Step done() { return Step{"data: [DONE]\n\n"}; }

Step delta(const ojson& d, std::string_view finish) {
  ojson c = envelope();
  ojson choice;
  // An empty finish becomes JSON null.
  choice["finish_reason"] = finish.empty() ? ojson(nullptr) : ojson(finish);
  choice["index"] = 0;
  choice["delta"] = d;
  c["choices"].push_back(std::move(choice));
  return data(c);
}

Step start() { return delta(ojson{{"role", "assistant"}, {"content", nullptr}}); }

Step text(std::string_view piece) { return delta(ojson{{"content", piece}}); }

Step reasoning(std::string_view piece, std::string_view member) {
  ojson d;
  d[std::string(member)] = piece;
  return delta(d);
}

Step toolCall(int index, std::string_view id, std::string_view name, std::string_view arguments) {
  ojson piece;
  piece["index"] = index;
  // Only a first piece carries id and type; follow-up pieces pass an empty id.
  if (!id.empty()) {
    piece["id"] = id;
    piece["type"] = "function";
  }
  ojson function;
  if (!name.empty()) function["name"] = name;
  // arguments is always present, even when empty.
  function["arguments"] = arguments;
  piece["function"] = std::move(function);
  return delta(ojson{{"tool_calls", ojson::array({std::move(piece)})}});
}

Step finish(std::string_view reason) { return delta(ojson::object(), reason); }

Step usage(int64_t promptTokens, int64_t completionTokens, double tokensPerSecond) {
  ojson c = envelope();
  // The usage chunk keeps the envelope's empty choices, and the total is the sum, e.g. 100 + 50 =
  // 150.
  c["usage"] = {{"completion_tokens", completionTokens},
                {"prompt_tokens", promptTokens},
                {"total_tokens", promptTokens + completionTokens}};
  // E.g. 50 tokens at 25 per second gives 2000 ms; a zero rate gives 0 instead of dividing by
  // zero.
  const double predictedMs = tokensPerSecond > 0 ? 1000.0 * static_cast<double>(completionTokens) / tokensPerSecond : 0;
  // Prompt time is fixed at 12.5 ms: 100 prompt tokens give 0.125 ms per token and 8000 per
  // second, and zero tokens give 0.
  c["timings"] = {{"cache_n", 0},
                  {"prompt_n", promptTokens},
                  {"prompt_ms", 12.5},
                  {"prompt_per_token_ms", promptTokens > 0 ? 12.5 / static_cast<double>(promptTokens) : 0.0},
                  {"prompt_per_second", promptTokens > 0 ? static_cast<double>(promptTokens) / 0.0125 : 0.0},
                  {"predicted_n", completionTokens},
                  {"predicted_ms", predictedMs},
                  {"predicted_per_token_ms", tokensPerSecond > 0 ? 1000.0 / tokensPerSecond : 0.0},
                  {"predicted_per_second", tokensPerSecond}};
  return data(c);
}

Step progress(int64_t total, int64_t cache, int64_t processed) {
  ojson c = envelope();
  // A progress chunk carries one empty delta with a null finish.
  c["choices"].push_back(ojson{{"finish_reason", nullptr}, {"index", 0}, {"delta", ojson::object()}});
  c["prompt_progress"] = {{"total", total}, {"cache", cache}, {"processed", processed}, {"time_ms", 40}};
  return data(c);
}

// No envelope, only the queue member with its place.
Step queue(int64_t place) { return data(ojson{{"warteschlange", {{"platz", place}}}}); }

// A numeric code is sent as a server error.
Step error(std::string_view message, int64_t code) {
  return data(ojson{{"error", {{"code", code}, {"message", message}, {"type", "server_error"}}}});
}

// A text code is sent as an invalid request error.
Step error(std::string_view message, std::string_view code) {
  return data(ojson{{"error", {{"code", code}, {"message", message}, {"type", "invalid_request_error"}}}});
}

ojson modelsBody(const std::vector<std::string>& ids) {
  ojson list = ojson::array();
  for (const auto& id : ids) {
    list.push_back({{"id", id}, {"object", "model"}, {"created", kCreated}, {"owned_by", "fake"}});
  }
  return ojson{{"object", "list"}, {"data", std::move(list)}};
}

// n_predict is -1 and the vision flag sits under modalities.
ojson propsBody(int64_t nCtx, bool vision) {
  return ojson{{"default_generation_settings", {{"n_ctx", nCtx}, {"params", {{"n_predict", -1}}}}},
               {"total_slots", 1},
               {"model_path", "fake-model.gguf"},
               {"modalities", {{"vision", vision}, {"audio", false}}},
               {"build_info", "b4242-fake"}};
}

}  // namespace varnix::fake
