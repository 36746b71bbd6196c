// The only place Boost.Beast is compiled: it is slow to build.
#include "tools/page/cdp.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>


namespace varnix {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Each wait is bounded by kPoll, so a cancelled context is noticed within about that time, both
// during the handshake and in call.
constexpr auto kPoll = std::chrono::milliseconds(20);
// This is set as the stream's expiry before connecting, so connect and handshake together get this
// long; expires_never lifts it once the handshake is done.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr std::string_view kGone = "der Prüf-Browser hat sich beendet";

// The slot is shared between call and the wait map, so the reply stays readable after deliver
// erases the map entry.
struct Slot {
  std::optional<json> reply;
};

}  // namespace

// Holds the websocket and its io thread; mu guards id, wait, sid and ended, while outbox is only
// touched by handlers running on io.
struct Cdp::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::thread thread;
  EventFunc event;
  Cdp* owner = nullptr;

  std::mutex mu;
  std::condition_variable changed;
  int64_t id = 0;
  std::map<int64_t, std::shared_ptr<Slot>> wait;
  std::string sid;
  bool ended = false;

  // Touched only on the io thread.
  std::deque<std::string> outbox;

  // Reads one message at a time and re-arms itself after each one. Any read error, including the
  // socket being closed, ends the connection through finish.
  void readNext() {
    ws.async_read(buffer, [this](beast::error_code ec, size_t) {
      if (ec) {
        finish();
        return;
      }
      const std::string text = beast::buffers_to_string(buffer.data());
      // The buffer is emptied after each message so the next read starts empty.
      buffer.consume(buffer.size());
      deliver(text);
      readNext();
    });
  }

  void deliver(const std::string& text) {
    const json msg = json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    // A message with a non-zero id is a reply and fills the waiting slot; every other object goes
    // to event.
    if (auto msgId = memberInt(msg, "id"); msgId && *msgId != 0) {
      std::lock_guard lock(mu);
      auto it = wait.find(*msgId);
      if (it == wait.end()) return;  // nobody waits for it
      it->second->reply = msg;
      wait.erase(it);
      changed.notify_all();
      return;
    }
    // Events run on the io thread, so a slow handler delays every reply that comes after it.
    if (event) event(*owner, msg);
  }

  // Called on a read error and after io.run returns; it wakes every caller in call, so they fail
  // with kGone instead of waiting.
  void finish() {
    std::lock_guard lock(mu);
    ended = true;
    changed.notify_all();
  }

  // On the io thread: writes one message after the other.
  void writeNext() {
    // Only the front message is written. Its buffer points into the deque's front string, which
    // push_back leaves in place until this handler pops it.
    ws.async_write(asio::buffer(outbox.front()), [this](beast::error_code ec, size_t) {
      outbox.pop_front();
      if (ec) {
        beast::error_code ignored;
        // Closing the socket makes the pending read fail, which ends the connection; messages
        // still queued are not written.
        beast::get_lowest_layer(ws).socket().close(ignored);
        return;
      }
      if (!outbox.empty()) writeNext();
    });
  }

  // A message nobody waits for the reply of.
  Status write(const std::string& session, std::string_view method, const json& params) {
    json msg;
    {
      std::lock_guard lock(mu);
      if (ended) return fail(std::string(kGone));
      // The id comes from the same counter as call's ids, so its reply finds no slot and deliver
      // drops it.
      msg["id"] = ++id;
    }
    if (!session.empty()) msg["sessionId"] = session;
    msg["method"] = method;
    msg["params"] = params;
    post(msg.dump(-1, ' ', false, json::error_handler_t::replace));
    return {};
  }

  void post(std::string text) {
    asio::post(io, [this, text = std::move(text)]() mutable {
      outbox.push_back(std::move(text));
      // A write starts only when the queue was empty; otherwise the running write's handler takes
      // the next message, so websocket writes go one at a time.
      if (outbox.size() == 1) writeNext();
    });
  }

  void close() {
    // The socket is shut down on the io thread, where the stream is used. The read then fails, and
    // once no handler is left, run returns and the join ends.
    asio::post(io, [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
    if (thread.joinable()) thread.join();
  }
};

// owner lets deliver pass this Cdp to the event callback.
Cdp::Cdp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Cdp::~Cdp() {
  if (impl_) impl_->close();
}

Result<std::unique_ptr<Cdp>> Cdp::dial(const Context& ctx, std::string_view address, EventFunc event) {
  // "ws://127.0.0.1:PORT/devtools/browser/…" as the browser writes it.
  const size_t hostAt = address.find("://");
  const size_t pathAt = hostAt == std::string_view::npos ? hostAt : address.find('/', hostAt + 3);
  const std::string_view hostPort =
      pathAt == std::string_view::npos ? std::string_view() : address.substr(hostAt + 3, pathAt - hostAt - 3);
  const size_t colon = hostPort.rfind(':');
  if (!address.starts_with("ws://") || colon == std::string_view::npos || colon == 0) {
    return fail("Die Adresse des Prüf-Browsers ist ungültig");
  }
  const std::string host(hostPort.substr(0, colon));
  const std::string port(hostPort.substr(colon + 1));
  const std::string path(address.substr(pathAt));

  auto impl = std::make_unique<Impl>();
  impl->event = std::move(event);
  Impl& s = *impl;
  std::mutex doneMu;
  std::optional<beast::error_code> result;
  beast::get_lowest_layer(s.ws).expires_after(kHandshakeLimit);
  try {
    tcp::resolver resolver(s.io);
    auto endpoints = resolver.resolve(host, port);
    // The handlers capture locals by reference and set result under doneMu; the loop below waits
    // for it.
    beast::get_lowest_layer(s.ws).async_connect(endpoints, [&](beast::error_code ec, const tcp::endpoint&) {
      if (ec) {
        std::lock_guard lock(doneMu);
        result = ec;
        return;
      }
      s.ws.async_handshake(host + ":" + port, path, [&](beast::error_code hec) {
        std::lock_guard lock(doneMu);
        result = hec;
      });
    });
  } catch (const std::exception& e) {
    return fail(std::string("Keine Verbindung zum Prüf-Browser: ") + e.what());
  }
  // Drives the io context here until the handshake is done or the context ends.
  while (true) {
    // The handlers run here, on the calling thread, for at most kPoll at a time, with ctx checked
    // between rounds.
    s.io.run_for(kPoll);
    {
      std::lock_guard lock(doneMu);
      if (result) break;
    }
    if (auto err = ctx.err()) return fail(*err);
    // run_for stops the context when it runs out of work; restart lets the next round run.
    if (s.io.stopped()) s.io.restart();
  }
  if (*result) return fail("Keine Verbindung zum Prüf-Browser: " + result->message());
  beast::get_lowest_layer(s.ws).expires_never();
  // Messages of up to 64 MiB (64 << 20 bytes) are accepted.
  s.ws.read_message_max(64 << 20);
  s.io.restart();

  auto cdp = std::make_unique<Cdp>(std::move(impl));
  Impl* raw = cdp->impl_.get();
  // The first read is queued before the thread starts, so io.run has work and does not return at
  // once.
  raw->readNext();
  raw->thread = std::thread([raw] {
    raw->io.run();
    // finish after run marks the connection ended, so waiting callers stop.
    raw->finish();
  });
  return cdp;
}

// The session is read at the moment of the call; with an empty sid, no sessionId is sent.
Status Cdp::send(std::string_view method, const json& params) {
  std::string session;
  {
    std::lock_guard lock(impl_->mu);
    session = impl_->sid;
  }
  return impl_->write(session, method, params);
}

// Replies in the session that the event came from, not in the attached one.
Status Cdp::answer(const json& event, std::string_view method, const json& params) {
  return impl_->write(memberString(event, "sessionId").value_or(""), method, params);
}

Result<json> Cdp::call(const Context& ctx, std::string_view method, const json& params) {
  // The slot is registered under a fresh id before posting, so even a fast reply finds it. The
  // wait then runs in kPoll steps, checking ctx and ended between them.
  auto slot = std::make_shared<Slot>();
  json msg;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->ended) return fail(std::string(kGone));
    const int64_t id = ++impl_->id;
    impl_->wait[id] = slot;
    msg["id"] = id;
    if (!impl_->sid.empty()) msg["sessionId"] = impl_->sid;
  }
  msg["method"] = method;
  msg["params"] = params;
  impl_->post(msg.dump(-1, ' ', false, json::error_handler_t::replace));

  std::unique_lock lock(impl_->mu);
  while (!slot->reply) {
    if (auto err = ctx.err()) return fail(*err);
    if (impl_->ended) return fail(std::string(kGone));
    impl_->changed.wait_for(lock, kPoll);
  }
  const json reply = std::move(*slot->reply);
  lock.unlock();
  // A non-null error member fails the call with the method name and the error's message.
  if (const json* error = findMember(reply, "error"); error != nullptr && !error->is_null()) {
    return fail(std::string(method) + ": " + memberString(*error, "message").value_or("unbekannter Fehler"));
  }
  const json* result = findMember(reply, "result");
  // A reply without a result gives an empty object.
  return result != nullptr ? *result : json::object();
}

Result<json> Cdp::eval(const Context& ctx, std::string_view expression) {
  // returnByValue asks for the value itself. A missing or null value, for example from an
  // expression with no result, fails.
  auto r = call(ctx, "Runtime.evaluate", json{{"expression", expression}, {"returnByValue", true}});
  if (!r) return fail(r.error());
  const json* inner = findMember(*r, "result");
  const json* value = inner != nullptr ? findMember(*inner, "value") : nullptr;
  if (value == nullptr || value->is_null()) return fail("keine Antwort der Seite");
  return *value;
}

// Among text matches, only elements that contain no other match are kept, so a button wins over
// the body around it. The first of them in document order is clicked.
Result<std::string> Cdp::click(const Context& ctx, std::string_view selectorOrText) {
  // A selector first; otherwise the innermost visible element whose text or
  // value contains the words.
  static constexpr std::string_view kFind = R"JS((() => {
  const q = %Q%;
  let el = null;
  try { el = document.querySelector(q); } catch (e) { el = null; }
  if (!el && document.body) {
    const needle = q.trim().toLowerCase();
    const hits = [];
    for (const e of document.body.querySelectorAll('*')) {
      if (e.getClientRects().length === 0) continue;
      const text = (e.innerText || '').trim().toLowerCase();
      const value = typeof e.value === 'string' ? e.value.trim().toLowerCase() : '';
      if (text.includes(needle) || value.includes(needle)) hits.push(e);
    }
    const inner = hits.filter(h => !hits.some(o => o !== h && h.contains(o)));
    el = inner.length ? inner[0] : null;
  }
  if (!el) return {found: false};
  el.scrollIntoView({block: 'center', inline: 'center'});
  const b = el.getBoundingClientRect();
  return {found: true, x: b.left + b.width / 2, y: b.top + b.height / 2};
})())JS";
  std::string script(kFind);
  // The text goes in as a JSON string literal, so quotes and backslashes in it are escaped.
  script.replace(script.find("%Q%"), 3, json(std::string(selectorOrText)).dump(-1, ' ', false, json::error_handler_t::replace));
  auto where = eval(ctx, script);
  if (!where) return fail(where.error());
  const std::string name = "„" + std::string(selectorOrText) + "“";
  // Not finding the element is reported as an ordinary result, not a failure.
  if (!memberBool(*where, "found").value_or(false)) return name + " wurde nicht gefunden";
  const json* x = findMember(*where, "x");
  const json* y = findMember(*where, "y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return fail("keine Antwort der Seite");
  // This is the element's centre in viewport coordinates after scrolling it into view. A move
  // comes first, then a left press and release at that point.
  const json base = {{"x", *x}, {"y", *y}};
  json moved = base;
  moved["type"] = "mouseMoved";
  if (auto r = call(ctx, "Input.dispatchMouseEvent", moved); !r) return fail(r.error());
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    json press = base;
    press["type"] = type;
    press["button"] = "left";
    press["clickCount"] = 1;
    if (auto r = call(ctx, "Input.dispatchMouseEvent", press); !r) return fail(r.error());
  }
  return name + " angeklickt";
}

void Cdp::attach(std::string sessionId) {
  std::lock_guard lock(impl_->mu);
  // Later send and call messages carry this session.
  impl_->sid = std::move(sessionId);
}

bool Cdp::gone() const {
  std::lock_guard lock(impl_->mu);
  // True once the read failed or the io thread ended.
  return impl_->ended;
}

}  // namespace varnix
