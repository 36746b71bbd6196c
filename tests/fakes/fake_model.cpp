/*
 * Runs a fake model server on loopback. One catch-all handler copies each httplib request into a
 * Request and hands it to serve, which records it and picks a reply under the mutex. POST to the
 * chat path takes the next queued reply; other requests take a fixed route, control paths get
 * their own answers when enabled, and anything else gets 404. writeReply then turns the Reply into
 * a response: Status and Plain replies at once, Silence as a pause followed by an empty body that
 * fails, and Stream as a chunked provider that writes each step after its delay. One condition
 * variable serves both waitForRequests, which serve notifies after every request, and pause, which
 * stop wakes so every delay ends at once.
 */
#include "fakes/fake_model.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "fakes/script.h"

namespace varnix::fake {

namespace {

// This is the only path that takes queued replies, and chatRequests filters the record on it as
// well.
const std::string kChatPath = "/v1/chat/completions";

// accept only checks that the text parses and builds no value; status uses it to choose the
// content type.
bool parsesAsJson(const std::string& text) { return nlohmann::json::accept(text); }

}  // namespace

Reply Reply::stream(std::vector<Step> steps) {
  Reply r;
  r.steps = std::move(steps);
  return r;
}

Reply Reply::cutOff(std::vector<Step> steps) {
  // Besides dropping the final "[DONE]", `cut` makes the provider return false instead of calling
  // done, so the client never sees the body end cleanly.
  Reply r = stream(std::move(steps));
  r.withDone = false;
  r.cut = true;
  return r;
}

Reply Reply::withoutDone(std::vector<Step> steps) {
  Reply r = stream(std::move(steps));
  r.withDone = false;
  return r;
}

Reply Reply::answer(std::string_view words) {
  return stream({start(), text(words), finish("stop"), usage(120, 8, 42.5)});
}

Reply Reply::status(int code, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Reply r;
  r.kind = Kind::Status;
  r.statusCode = code;
  // For example, `{"error":{}}` parses and is labelled JSON, while the empty body of the 204 in
  // control does not parse and is labelled as text.
  r.contentType = parsesAsJson(body) ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

Reply Reply::silent(Ms duration) {
  Reply r;
  r.kind = Kind::Silence;
  r.silence = duration;
  return r;
}

Reply Reply::plain(const ojson& body) {
  Reply r;
  r.kind = Kind::Plain;
  r.body = body.dump();
  r.contentType = "application/json; charset=utf-8";
  return r;
}

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Comparing sizes first means strncasecmp only ever sees names of equal length, so "Auth"
    // cannot match "Authorization" as a prefix.
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  }
  return false;
}

nlohmann::json Request::json() const {
  // Parsing without exceptions marks bad input as discarded; mapping that to null lets tests index
  // a non-JSON or empty body without a throw.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

ojson Request::toJson() const {
  ojson h = ojson::object();
  for (const auto& [k, v] : headers) h[k] = v;
  // The body goes under "json" when it parses and under "body" as raw text otherwise; the program
  // test reads `["json"]["q"]` from this record.
  ojson parsed = ojson::parse(body, nullptr, false);
  ojson j{{"method", method}, {"path", path}, {"headers", std::move(h)}};
  if (parsed.is_discarded()) {
    j["body"] = body;
  } else {
    j["json"] = std::move(parsed);
  }
  return j;
}

FakeModelServer::FakeModelServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // These are defaults; a later route call for the same method and path replaces them through
  // insert_or_assign.
  route("GET", "/v1/models", Reply::plain(modelsBody({"fake-model"})));
  route("GET", "/props", Reply::plain(propsBody(8192, false)));

  // Short keep-alive so that stopping never waits long for an idle pooled connection.
  server_->set_keep_alive_timeout(1);
  // Every method and path reaches this one handler, so serve alone decides what is recorded and
  // answered.
  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    req.path = in.path;
    for (const auto& [k, v] : in.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace(k, v);
    }
    req.body = in.body;
    serve(req, out);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);

  // Port 0 asks httplib for any free port; an explicit port either binds or leaves -1.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Either failure leaves port_ at zero or below, so one check covers both binding paths.
  if (port_ <= 0) {
    std::fprintf(stderr, "fake model server: cannot listen on 127.0.0.1:%d\n", port);
    std::abort();
  }
  // The accept loop runs on its own thread so the constructor can return while requests are being
  // served.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the server runs would be lost and leave it listening forever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() { stop(); }

void FakeModelServer::stop() {
  {
    // Setting stopping_ under the lock before notifying ensures a pause that is about to wait sees
    // the flag instead of sleeping out its whole delay.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Pauses are woken before the server is stopped, so stream providers can return and the listener
  // thread can finish before the join.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

void FakeModelServer::push(Reply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

void FakeModelServer::push(std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  for (auto& r : replies) replies_.push_back(std::move(r));
}

size_t FakeModelServer::pending() const {
  std::lock_guard lock(mu_);
  return replies_.size();
}

void FakeModelServer::dropPending() {
  std::lock_guard lock(mu_);
  replies_.clear();
}

void FakeModelServer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  // The key is the pair (method, path), so GET and POST on one path can have different fixed
  // answers.
  routes_.insert_or_assign({std::move(method), std::move(path)}, std::move(reply));
}

std::vector<Request> FakeModelServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Request> FakeModelServer::chatRequests() const {
  std::vector<Request> out;
  std::lock_guard lock(mu_);
  for (const auto& r : requests_) {
    if (r.path == kChatPath) out.push_back(r);
  }
  return out;
}

bool FakeModelServer::waitForRequests(size_t n, Ms timeout) const {
  std::unique_lock lock(mu_);
  // Returns true at once when `n` requests are already recorded; otherwise serve's notify after
  // each request re-checks the count.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeModelServer::enableControl() {
  std::lock_guard lock(mu_);
  control_ = true;
}

bool FakeModelServer::pause(Ms d) {
  std::unique_lock lock(mu_);
  // True when the full time passed, false when stop woke it; callers abandon the reply on false.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

std::optional<Reply> FakeModelServer::control(const Request& req) {
  // requests() locks mu_ itself, which is why serve calls control only after releasing the
  // non-recursive mutex.
  if (req.method == "GET" && req.path == "/_fake/requests") {
    ojson list = ojson::array();
    for (const auto& r : requests()) list.push_back(r.toJson());
    return Reply::plain(list);
  }
  if (req.method == "POST" && req.path == "/_fake/replies") {
    const ojson parsed = ojson::parse(req.body, nullptr, false);
    // Invalid JSON is turned into the same failure type as a script error, so both end in a 400
    // carrying the message.
    auto added = parsed.is_discarded() ? Result<std::vector<Reply>>(fail("Skript: kein gültiges JSON"))
                                       : repliesFromJson(parsed);
    if (!added) return Reply::status(400, ojson{{"error", {{"message", added.error().text()}}}}.dump());
    push(std::move(*added));
    return Reply::status(204, "");
  }
  return std::nullopt;
}

void FakeModelServer::serve(const Request& req, httplib::Response& res) {
  std::optional<Reply> reply;
  bool isControl = false;
  {
    std::lock_guard lock(mu_);
    // Control requests are not recorded: the record is what the program under test sent.
    isControl = control_ && req.path.starts_with("/_fake/");
    if (!isControl) {
      requests_.push_back(req);
      if (req.method == "POST" && req.path == kChatPath) {
        // The request is still recorded and counted by chatRequests even though no reply remains
        // for it.
        if (replies_.empty()) {
          reply = Reply::status(500, R"({"error":{"message":"fake model server: no reply scripted for this request"}})");
        } else {
          // Moved out of the queue, so each scripted reply is served exactly once.
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      } else if (auto it = routes_.find({req.method, req.path}); it != routes_.end()) {
        // Copied, so a route answers every matching request.
        reply = it->second;
      }
    }
  }
  // Notified after the lock is released; waitForRequests re-checks its count, and pausers re-check
  // stopping_ and wait again.
  cv_.notify_all();
  if (isControl) reply = control(req);
  if (!reply) reply = Reply::status(404, R"({"error":{"message":"fake model server: unknown path"}})");
  writeReply(*reply, res);
}

void FakeModelServer::writeReply(const Reply& reply, httplib::Response& res) {
  switch (reply.kind) {
    case Reply::Kind::Status:
    case Reply::Kind::Plain:
      res.status = reply.statusCode;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      res.set_content(reply.body, reply.contentType);
      return;
    case Reply::Kind::Silence:
      // The handler thread blocks for the whole silence before anything is sent; the provider then
      // fails at once, so the client gets no byte and no clean end.
      pause(reply.silence);
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink&) { return false; });
      return;
    case Reply::Kind::Stream:
      break;
  }
  // The provider runs after writeReply returns and `reply` refers to serve's local, so the steps
  // are copied into shared ownership the lambda keeps.
  auto shared = std::make_shared<const Reply>(reply);
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [this, shared](size_t, httplib::DataSink& sink) {
    for (const Step& step : shared->steps) {
      // A false pause means stop was called; returning false abandons the stream instead of
      // writing the remaining steps.
      if (step.delay.count() > 0 && !pause(step.delay)) return false;
      // An empty write would end the chunked body.
      if (!step.bytes.empty() && !sink.write(step.bytes.data(), step.bytes.size())) return false;
    }
    if (shared->cut) return false;
    if (shared->withDone) {
      const Step end = done();
      if (!sink.write(end.bytes.data(), end.bytes.size())) return false;
    }
    // done ends the chunked body properly; the `cut` case above returns before reaching it.
    sink.done();
    return true;
  });
}

}  // namespace varnix::fake
