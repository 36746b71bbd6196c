#pragma once
// A small DevTools protocol client: one WebSocket to the browser, replies
// matched to their calls by id, everything else handed to the event function.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace varnix {

class Cdp {
 public:
  // Runs on the reading thread, one message at a time.
  using EventFunc = std::function<void(Cdp& cdp, const json& message)>;

  struct Impl;
  explicit Cdp(std::unique_ptr<Impl> impl);
  // Closes the connection and waits for the reading thread.
  ~Cdp();
  Cdp(const Cdp&) = delete;
  Cdp& operator=(const Cdp&) = delete;

  // Connects to "ws://host:port/path" and starts reading.
  static Result<std::unique_ptr<Cdp>> dial(const Context& ctx, std::string_view address, EventFunc event);

  // Writes a message without waiting for its reply.
  Status send(std::string_view method, const json& params);
  // Writes a message in the session an event came from (the browser's own
  // when it names none), without waiting for its reply.
  Status answer(const json& event, std::string_view method, const json& params);
  // Sends and waits for the reply; its "result". Fails when the context ends,
  // the browser goes away or the reply carries an error.
  Result<json> call(const Context& ctx, std::string_view method, const json& params = json::object());
  // Runtime.evaluate with the value returned as JSON.
  Result<json> eval(const Context& ctx, std::string_view expression);
  // Clicks the element a CSS selector or a visible text names; the result
  // text says whether something was found.
  Result<std::string> click(const Context& ctx, std::string_view selectorOrText);
  // From now on every message carries this session.
  void attach(std::string sessionId);
  // The reading thread has ended: browser gone or connection closed.
  bool gone() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnix
