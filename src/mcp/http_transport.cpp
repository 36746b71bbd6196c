/*
 * Carries MCP messages over HTTP. send posts each message and records the session id from the
 * reply headers. A plain JSON answer is read at once; an event-stream answer is handed to a thread
 * running followRequest, which resumes a broken stream. deliver passes every parsed message to the
 * message callback, marks the matching Stream answered and, for the initialize answer, keeps the
 * protocol version and whether a listen stream is worth opening. The session id, protocol version,
 * open streams and threads are shared under mu_. close cancels life_, joins every thread and then
 * ends the session with DELETE.
 */
#include "mcp/http_transport.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "base/trim.h"
#include "mcp/sse_events.h"
#include "model/line_reader.h"

namespace varnix {

namespace {

// 64 << 20 bytes, that is 64 MiB; send reads one byte more, so a body of exactly this size passes
// and any larger one is refused.
constexpr size_t kJsonAnswerLimit = 64u << 20;
// The wait before reconnecting when the server named none.
constexpr auto kDefaultRetry = std::chrono::milliseconds(1000);
// Reconnections in a row that bring nothing before a stream is given up.
constexpr int kFruitlessLimit = 3;

// Compares the host text literally: "localhost", anything beginning "127." and "::1"; baseRequest
// sets `direct` for these.
bool loopbackHost(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

// Lowercased so the starts_with checks match whatever case the server uses; trailing parameters
// such as a charset are let through by starts_with.
std::string contentType(const HttpResponse& resp) { return toLower(resp.header("Content-Type")); }

// Keys streams_ by the id's JSON text, so the number 5 and the string "5" are separate entries.
std::string idKey(const json& id) { return id.dump(); }

// A JSON-RPC error answer with code -32000, so a caller waiting on this id still gets an answer
// when no real one came.
json lostAnswer(const json& id, const std::string& text) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", text}}}};
}

}  // namespace

// One request's answer stream: where it stands, and how to end it.
struct HttpTransport::Stream {
  json id;
  Context ctx;
  // Set by deliver when this stream's own answer arrives; it ends readEvents' loop and
  // followRequest's resumes.
  bool answered = false;
  // The last SSE event id seen; while empty, the stream cannot be resumed.
  std::string lastId;
  std::chrono::milliseconds retry = kDefaultRetry;
};

HttpTransport::HttpTransport(McpServerConfig config) : config_(std::move(config)) {}

HttpTransport::~HttpTransport() { close(); }

Status HttpTransport::open(McpTransportEvents events) {
  events_ = std::move(events);
  return {};
}

// Configured headers are set first, then the session and protocol headers, read under mu_ so each
// request carries the latest values noted.
HttpRequest HttpTransport::baseRequest(const std::string& method) const {
  HttpRequest req;
  req.method = method;
  req.url = config_.Url;
  req.direct = loopbackHost(urlHost(config_.Url));
  req.connectTimeout = std::chrono::seconds(10);
  for (const auto& [name, value] : config_.Headers) req.setHeader(name, value);
  std::lock_guard lock(mu_);
  if (!sessionId_.empty()) req.setHeader("Mcp-Session-Id", sessionId_);
  if (!protocolVersion_.empty()) req.setHeader("MCP-Protocol-Version", protocolVersion_);
  return req;
}

// Only a non-empty header replaces the stored id, so replies without one keep the earlier session.
void HttpTransport::noteHeaders(const HttpResponse& resp) {
  const std::string session = resp.header("Mcp-Session-Id");
  if (session.empty()) return;
  std::lock_guard lock(mu_);
  sessionId_ = session;
}

// A batch (array) is delivered element by element; anything that is neither array nor object is
// dropped.
void HttpTransport::deliver(json msg, Stream* stream) {
  if (msg.is_array()) {
    for (json& m : msg) deliver(std::move(m), stream);
    return;
  }
  if (!msg.is_object()) return;
  const bool isAnswer = !msg.contains("method") && msg.contains("id");
  if (isAnswer) {
    std::lock_guard lock(mu_);
    if (msg["id"] == initializeId_) {
      if (const json* r = findMember(msg, "result"); r && r->is_object()) {
        if (auto v = memberString(*r, "protocolVersion")) protocolVersion_ = *v;
        // The stream of what the server sends on its own is only worth
        // holding open when it will tell us of changed tools.
        const json* caps = findMember(*r, "capabilities");
        const json* tools = caps && caps->is_object() ? findMember(*caps, "tools") : nullptr;
        listenWanted_ = tools && tools->is_object() && memberBool(*tools, "listChanged").value_or(false);
      }
    }
    // Only the answer to this stream's own request ends it; other answers carried on the same
    // stream pass through.
    if (stream != nullptr && msg["id"] == stream->id) stream->answered = true;
  }
  if (events_.message) events_.message(std::move(msg));
}

// closed_ is checked under the same lock close uses to take threads_, so no thread can be added
// after close has collected them for joining.
void HttpTransport::startThread(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  threads_.emplace_back(std::move(fn));
}

Status HttpTransport::send(const json& message, const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("Die Verbindung ist beendet");
  }
  const bool isRequest = message.contains("method") && message.contains("id");
  const std::string method = message.value("method", "");
  // Every message gets a Stream whose context derives from life_, so close cancels it; only
  // requests are registered, where abandon can find them.
  auto stream = std::make_shared<Stream>();
  stream->ctx = life_.withCancel();
  if (isRequest) {
    stream->id = message["id"];
    std::lock_guard lock(mu_);
    if (method == "initialize") initializeId_ = message["id"];
    streams_[idKey(stream->id)] = stream;
  }
  // Drops the registration on every path where no followRequest thread takes the stream over.
  auto forget = [&] {
    std::lock_guard lock(mu_);
    if (isRequest) streams_.erase(idKey(stream->id));
  };

  HttpRequest req = baseRequest("POST");
  req.setHeader("Content-Type", "application/json");
  req.setHeader("Accept", "application/json, text/event-stream");
  req.body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  // The lambda's scope limits the CancelHook to the header phase; after it ends, only abandon or
  // close can stop the stream.
  Result<HttpResponse> resp = [&] {
    // The answer's stream outlives this call; until its headers are there, the caller's context may end it too.
    const Context& streamCtx = stream->ctx;
    CancelHook stop(ctx, [&streamCtx] { streamCtx.cancel(); });
    return http_.send(streamCtx, req);
  }();
  if (!resp) {
    forget();
    // When the caller's context ended, its error wins over the transport's, so the caller sees a
    // cancellation or timeout.
    if (auto e = ctx.err()) return fail(*e);
    return fail(resp.error());
  }
  noteHeaders(*resp);
  const int status = resp->status();
  // A 404 means a lost session only if this request carried a session id; the owner is then told
  // the connection closed.
  if (status == 404 && req.header("Mcp-Session-Id") != "") {
    forget();
    if (events_.closed) events_.closed("Der Server kennt die Sitzung nicht mehr");
    return fail("Der Server kennt die Sitzung nicht mehr");
  }
  if (status >= 300) {
    forget();
    // Up to 300 bytes of the body go into the error text, cut by utf8Head.
    auto body = resp->readUpTo(300);
    std::string text = fmt::format("Der Server antwortet mit HTTP {}", status);
    if (body && !body->empty()) text += ": " + std::string(utf8Head(*body, 300));
    return fail(text);
  }
  // listening_ is set even when no listen stream is wanted, so at most one listen thread is ever
  // started and a later initialized notice starts none.
  if (method == "notifications/initialized") {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      start = listenWanted_ && !listening_;
      listening_ = true;
    }
    if (start) startThread([this] { listen(); });
  }
  // Notifications and answers to the server need nothing beyond a successful status.
  if (!isRequest) return {};

  const std::string type = contentType(*resp);
  if (type.starts_with("text/event-stream")) {
    // The response is moved into a shared_ptr because std::function needs a copyable callable.
    auto shared = std::make_shared<HttpResponse>(std::move(*resp));
    startThread([this, shared, stream] { followRequest(std::move(*shared), stream); });
    return {};
  }
  auto body = resp->readUpTo(kJsonAnswerLimit + 1);
  forget();
  if (!body) return fail(body.error());
  if (body->size() > kJsonAnswerLimit) return fail("Die Antwort des Servers ist zu groß");
  auto parsed = parseJson(*body);
  if (!parsed) return fail(Error::wrap("Die Antwort des Servers ist kein JSON: %w", parsed.error()));
  deliver(std::move(*parsed), stream.get());
  return {};
}

// Event id and retry are taken before the event is checked, so events without a message still move
// the resume point on.
void HttpTransport::readEvents(HttpResponse& resp, Stream& stream) {
  SseEvents events;
  LineReader lines([&resp](std::string& out) { return resp.read(out); });
  while (!stream.answered) {
    auto line = lines.next();
    if (!line || !*line) break;
    auto event = events.line(**line);
    if (!events.lastId().empty()) stream.lastId = events.lastId();
    if (events.retry()) stream.retry = *events.retry();
    // Only "message" events with non-blank data are parsed.
    if (!event || event->type != "message" || trimSpace(event->data).empty()) continue;
    auto msg = parseJson(event->data);
    if (!msg) {
      logLine(LogLevel::Debug, "MCP-Server " + quoteText(config_.Name) + " sandte ein Ereignis, das kein JSON ist");
      continue;
    }
    deliver(std::move(*msg), &stream);
  }
}

void HttpTransport::followRequest(HttpResponse resp, std::shared_ptr<Stream> stream) {
  readEvents(resp, *stream);
  int fruitless = 0;
  // A stream that ends before its answer is resumed where it broke off, once
  // the server's wait has passed; without an event id there is nothing to resume.
  while (!stream->answered && !stream->ctx.done() && !stream->lastId.empty() && fruitless < kFruitlessLimit) {
    // Sleeps for the server's retry wait and leaves the loop when the wait reports that the
    // stream's context ended.
    if (stream->ctx.wait(stream->retry)) break;
    HttpRequest req = baseRequest("GET");
    req.setHeader("Accept", "text/event-stream");
    req.setHeader("Last-Event-ID", stream->lastId);
    auto again = http_.send(stream->ctx, req);
    if (!again || again->status() != 200 || !contentType(*again).starts_with("text/event-stream")) {
      ++fruitless;
      continue;
    }
    const std::string before = stream->lastId;
    readEvents(*again, *stream);
    // A resume that brings no new event id counts as fruitless, and any new id resets the count;
    // three fruitless attempts in a row end the stream.
    fruitless = stream->lastId == before ? fruitless + 1 : 0;
  }
  {
    std::lock_guard lock(mu_);
    // The stream is unregistered before any lost answer is sent, so abandon no longer reaches it.
    streams_.erase(idKey(stream->id));
  }
  // A made-up error answer only if the stream was neither answered nor cancelled.
  if (!stream->answered && !stream->ctx.done()) {
    deliver(lostAnswer(stream->id, "Der Server hat den Antwortstrom ohne Antwort beendet"), stream.get());
  }
}

// Each round reconnects with the last event id; a failed GET or a reply that is not an event
// stream ends listening for good. Three rounds in a row with no new event id end it as well.
void HttpTransport::listen() {
  Stream stream;
  stream.ctx = life_;
  int fruitless = 0;
  while (!life_.done() && fruitless < kFruitlessLimit) {
    HttpRequest req = baseRequest("GET");
    req.setHeader("Accept", "text/event-stream");
    if (!stream.lastId.empty()) req.setHeader("Last-Event-ID", stream.lastId);
    auto resp = http_.send(life_, req);
    // 405: the server sends nothing on its own.
    if (!resp || resp->status() != 200 || !contentType(*resp).starts_with("text/event-stream")) return;
    const std::string before = stream.lastId;
    readEvents(*resp, stream);
    fruitless = stream.lastId == before ? fruitless + 1 : 0;
    if (life_.wait(stream.retry)) return;
  }
}

// Cancelling the stream's context ends its pending send or follow thread, which then removes the
// entry; an unknown id is ignored.
void HttpTransport::abandon(const json& id) {
  std::lock_guard lock(mu_);
  if (auto it = streams_.find(idKey(id)); it != streams_.end()) it->second->ctx.cancel();
}

// closed_ makes close run once. Threads are swapped out so they are joined without holding mu_,
// which they take themselves. life_ is cancelled first so their reads and waits end.
void HttpTransport::close() {
  std::vector<std::thread> threads;
  std::string session;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    threads.swap(threads_);
    session = sessionId_;
  }
  life_.cancel();
  for (std::thread& t : threads) t.join();
  if (session.empty()) return;
  HttpRequest req = baseRequest("DELETE");
  // A new context with a 2 s timeout, because life_ is already cancelled.
  auto resp = http_.send(Context().withTimeout(std::chrono::seconds(2)), req);
  // 405: the server keeps its sessions until it drops them itself.
  if (!resp) logError(LogLevel::Debug, "MCP: Sitzung nicht beendet", resp.error());
}

}  // namespace varnix
