/*
 * Sends one streamed chat completion and turns the server's answer into a ChatReply. chat builds
 * the body with requestBody and think, sends it through doRequest, which follows allowed redirects
 * and names a connection failure after the server actually called, then feeds each streamed line
 * to a ReplyStream until it says to stop. ChatLive wraps chat with a watchdog fed on every line
 * and makes at most two further attempts: one with a lowered MaxTokens after a KudosUpfront error,
 * one without reasoning keys after the server rejects them. The profile and the plain flag sit
 * behind mu_ because ChatLive changes them while other threads may read them.
 */
#include "model/client.h"

#include <charconv>

#include "base/utf8.h"
#include "base/version.h"
#include "common/service_settings.h"
#include "model/errors.h"
#include "model/line_reader.h"
#include "model/redirect.h"
#include "model/reply_stream.h"
#include "model/watchdog.h"
#include "model/wire.h"

namespace varnix {

namespace {

// Only this many bytes of a non-200 body are read for the error.
constexpr size_t kErrorBodyLimit = 4096;

// "Retry-After" as whole seconds; any other form (a date, a fraction) counts as none.
std::chrono::seconds retryAfter(const std::string& header) {
  // "120" gives 120 s; "", "1.5", "12abc" and "-3" give 0, because the parse must succeed, use the
  // whole text and be non-negative.
  int64_t secs = 0;
  const char* end = header.data() + header.size();
  auto [ptr, ec] = std::from_chars(header.data(), end, secs);
  if (header.empty() || ec != std::errc() || ptr != end || secs < 0) return std::chrono::seconds(0);
  return std::chrono::seconds(secs);
}

bool isLoopbackHost(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// A failure to reach `url`, named after the server actually called: with the
// address overridden, an account profile does not talk to the home service.
Error unreachable(const Profile& cfg, const Context& ctx, const std::string& url, Error err) {
  if (err.payload<KeyHeldBack>() != nullptr) return err;  // not sent on purpose: the server was never tried
  // Host and port of the called URL are compared with the home service, so an account profile
  // aimed at another server keeps the plain error.
  if (cfg.Account && urlHostPort(url) == urlHostPort(serviceSettings().homeURL)) return accountErr(std::move(err));
  // A failure while the context is already done is not blamed on the local server.
  if (!ctx.done() && isLoopbackHost(urlHost(url))) return localErr(urlHostPort(url), std::move(err));
  return err;
}

// A redirect not followed is the server's answer; its status keeps it from being retried.
Error redirectRefused(int status, const std::string& target) {
  // An empty target stands for too many hops; otherwise the text names the refused target.
  std::string text =
      target.empty()
          ? "Der Server leitet die Anfrage immer weiter (mehr als " + std::to_string(kMaxRedirects) + " Weiterleitungen)."
          : "Der Server leitet die Anfrage nach " + firstLine(target, 300) +
                " weiter. Dorthin schickt varnix sie nicht: nur zum selben Rechner und nie von https zurück zu http. "
                "Trag die Adresse in den Einstellungen ein, wenn sie stimmt.";
  return Error(std::move(text)).withPayload(ApiError{status, "", std::chrono::seconds(0)});
}

}  // namespace

// Every unset callback becomes a no-op, so the stream can call each one without checking.
Live withDefaults(Live live) {
  if (!live.Text) live.Text = [](std::string_view) {};
  if (!live.Thought) live.Thought = [](std::string_view) {};
  if (!live.Tool) live.Tool = [](std::string_view, std::string_view) {};
  if (!live.Read) live.Read = [](int64_t) {};
  if (!live.Queue) live.Queue = [](int64_t) {};
  return live;
}

Client::Client(Profile profile) : http(std::make_shared<HttpClient>()), cfg_(std::move(profile)) {}

// Shares base's HttpClient and copies its silence limit and plain flag; base.plain() takes base's
// own mutex.
Client::Client(const Client& base, Profile profile)
    : http(base.http), idle(base.idle), cfg_(std::move(profile)), plain_(base.plain()) {}

Profile Client::profile() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

bool Client::plain() const {
  std::lock_guard lock(mu_);
  return plain_;
}

// Nothing in this class sets the flag back, so the reasoning keys stay off for every later call.
void Client::dropReasoning() {
  std::lock_guard lock(mu_);
  plain_ = true;
}

std::string Client::endpoint(std::string_view path) const {
  const Profile cfg = profile();
  std::string_view base = cfg.BaseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

void Client::auth(HttpRequest& req) const {
  const Profile cfg = profile();
  if (!cfg.APIKey.empty()) req.setHeader("Authorization", "Bearer " + cfg.APIKey);
}

Result<HttpResponse> Client::doRequest(const Context& ctx, const HttpRequest& first) const {
  const Profile cfg = profile();
  HttpRequest req = first;
  // `hops` counts redirects followed. The limit is checked after followedRedirect, so a refused
  // target is reported by name even on the last hop, and at most kMaxRedirects redirects are
  // followed.
  for (int hops = 0;; ++hops) {
    auto res = http->send(ctx, req);
    if (!res) return fail(unreachable(cfg, ctx, req.url, std::move(res.error())));
    const int status = res->status();
    if (!isRedirect(status)) return res;
    const std::string location = res->header("Location");
    const std::string next = followedRedirect(req.url, status, location);
    if (next.empty()) return fail(redirectRefused(status, redirectTarget(req.url, location)));
    if (hops >= kMaxRedirects) return fail(redirectRefused(status, ""));
    req.url = next;
    // 303 turns the request into a GET without body; the other redirect statuses resend the same
    // method and body.
    if (status == 303) {
      req.method = "GET";
      req.body.clear();
    }
  }
}

void Client::think(nlohmann::ordered_json& body) const {
  const Profile cfg = profile();
  // Nothing is added when the profile has no level or after dropReasoning.
  if (cfg.Think.empty() || plain()) return;
  body["reasoning_effort"] = cfg.Think;
  // Account and horde servers get only reasoning_effort; other servers also get the template or
  // budget keys.
  if (cfg.Account || cfg.horde()) return;
  if (cfg.Think == "none") {
    body["chat_template_kwargs"] = {{"enable_thinking", false}};
    return;
  }
  // "low" budgets 800 tokens, "medium" 3000, and any other level except "none" 0.
  body["thinking_budget_tokens"] = cfg.Think == "low" ? 800 : cfg.Think == "medium" ? 3000 : 0;
  body["reasoning_budget_message"] = "\n\nIch habe genug überlegt und handle jetzt.\n";
}

nlohmann::ordered_json Client::requestBody(const std::vector<Message>& messages,
                                           const std::vector<ToolDef>& tools) const {
  const Profile cfg = profile();
  nlohmann::ordered_json body;
  body["model"] = cfg.Model;
  body["messages"] = wireMessages(messages);
  body["stream"] = true;
  body["stream_options"] = {{"include_usage", true}};
  if (!tools.empty()) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& t : tools) list.push_back(toJson(t));
    body["tools"] = std::move(list);
  }
  if (cfg.MaxTokens > 0) body["max_tokens"] = cfg.MaxTokens;
  think(body);
  if (cfg.horde()) body["horde"] = {{"context_fit", "grow"}};
  return body;
}

ChatReply Client::chat(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                       const Live& live, const std::function<void()>& onLine) {
  const Profile cfg = profile();
  ChatReply out;
  out.message.Role = "assistant";
  HttpRequest req;
  req.method = "POST";
  req.url = endpoint("/chat/completions");
  // The replace handler swaps invalid UTF-8 in strings for U+FFFD instead of throwing.
  req.body = requestBody(messages, tools).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  req.setHeader("Content-Type", "application/json");
  req.setHeader("Accept", "text/event-stream");
  req.setHeader("X-Warteschlange", "1");
  if (cfg.horde()) {
    req.setHeader("X-Title", "varnix");
    req.setHeader("User-Agent", "varnix/" + std::string(kVersion));
  }
  auth(req);

  auto res = doRequest(ctx, req);
  if (!res) {
    out.error = std::move(res.error());
    return out;
  }
  if (res->status() != 200) {
    auto body = res->readUpTo(kErrorBodyLimit);
    // A failed body read gives an empty body; the Retry-After seconds travel with the error.
    out.error = apiError(res->status(), body ? std::move(*body) : std::string(), retryAfter(res->header("Retry-After")));
    return out;
  }

  ReplyStream stream(live);
  // next() gives an error when the read fails, an empty value at the end of the stream, and a line
  // otherwise.
  LineReader reader([&body = *res](std::string& out) { return body.read(out); });
  bool readFailed = false;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      readFailed = true;
      break;
    }
    if (!*line) break;
    // Feeds the watchdog before the line is handled, so a slow handler does not count as server
    // silence.
    onLine();
    if (stream.line(**line) != ReplyStream::Next::More) break;
  }
  out.message = stream.finish();
  out.stats = stream.stats();
  // Errors rank in order: cancellation of ctx, then an error the stream reported, then a read
  // failure or an end with neither the done marker nor a finish reason. Only a clean end sets
  // `finish`.
  if (auto err = ctx.err()) {
    out.error = std::move(*err);
  } else if (stream.error()) {
    out.error = *stream.error();
  } else if (readFailed || (!stream.sawDone() && stream.finishReason().empty())) {
    out.error = Error(std::string(kBrokenOffText));
  } else {
    out.finish = stream.finishReason();
  }
  return out;
}

ChatReply Client::ChatLive(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                           Live live) {
  // All attempts share one cancellable context and one watchdog, so a silence during any attempt
  // ends the whole call.
  const Context call = ctx.withCancel();
  Watchdog watchdog(call, idle);
  const Live callbacks = withDefaults(std::move(live));
  const auto onLine = [&watchdog] { watchdog.feed(); };

  ChatReply r = chat(call, messages, tools, callbacks, onLine);

  if (r.error && errorCode(*r.error) == "KudosUpfront") {
    const int64_t allowance = hordeFree(*r.error);
    bool lowered = false;
    {
      std::lock_guard lock(mu_);
      // Lowered only to an allowance of at least 1024 that is below the current limit, and the
      // value stays in cfg_: with MaxTokens 4096 an allowance of 2000 retries at 2000, while an
      // allowance of 500 gives no retry.
      if (allowance >= 1024 && allowance < cfg_.MaxTokens) {
        cfg_.MaxTokens = allowance;
        lowered = true;
      }
    }
    if (lowered) r = chat(call, messages, tools, callbacks, onLine);
  }
  // Runs on the latest result, which may come from the KudosUpfront retry; a full context is never
  // taken as a refusal of the reasoning keys.
  if (r.error && !profile().Think.empty() && !plain() && !contextFull(*r.error)) {
    const ApiError* api = apiErrorOf(*r.error);
    if (api != nullptr &&
        (api->Status == 400 || api->Status == 422 || errorCode(*r.error) == "no_worker_supports_features")) {
      dropReasoning();
      r = chat(call, messages, tools, callbacks, onLine);
    }
  }
  watchdog.stop();
  // When the watchdog fired and the caller's own context is not done, the error is replaced by
  // silenceError, since the cancellation came from the watchdog.
  if (r.error && watchdog.fired() && !ctx.err()) r.error = silenceError();
  call.cancel();
  return r;
}

ChatReply Client::Chat(const Context& ctx, const std::vector<Message>& messages, const std::vector<ToolDef>& tools,
                       std::function<void(std::string_view)> text) {
  Live live;
  live.Text = std::move(text);
  return ChatLive(ctx, messages, tools, std::move(live));
}

}  // namespace varnix
