#pragma once
// An OpenAI-compatible model server on 127.0.0.1 for tests. POST
// /v1/chat/completions answers with the scripted replies in order; GET
// /v1/models and GET /props answer with fixed bodies (replaceable through
// `route`). Every request is recorded with its headers and body.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/chunks.h"

namespace httplib {
class Server;
struct Response;
}

namespace varnix::fake {

struct Reply {
  enum class Kind { Stream, Status, Silence, Plain };

  Kind kind = Kind::Stream;
  // Stream: the steps, then "data: [DONE]" unless `withDone` is false; with
  // `cut` the connection is closed after the steps, without ending the body.
  std::vector<Step> steps;
  bool withDone = true;
  bool cut = false;
  // Status and Plain: the answer.
  int statusCode = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  // Silence: no byte at all for this long, then the connection ends.
  Ms silence{0};

  // A streamed reply ending with "data: [DONE]".
  static Reply stream(std::vector<Step> steps);
  // A streamed reply whose connection breaks off after the steps.
  static Reply cutOff(std::vector<Step> steps);
  // A streamed reply whose body ends cleanly but without "data: [DONE]".
  static Reply withoutDone(std::vector<Step> steps);
  // A typical short answer: start, the text, finish "stop", usage.
  static Reply answer(std::string_view text);
  // An error status; the body is sent as JSON when it parses as JSON, else as text.
  static Reply status(int code, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
  static Reply silent(Ms duration);
  // Status 200 with one JSON body, as a server that ignores "stream" answers.
  static Reply plain(const ojson& body);
};

struct Request {
  std::string method;
  std::string path;
  // Names as the client sent them.
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first header of that name, compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The body as JSON; null when it is none.
  nlohmann::json json() const;
  ojson toJson() const;
};

class FakeModelServer {
 public:
  // Listens on 127.0.0.1 with `port`, or a free port when 0; aborts when it cannot.
  explicit FakeModelServer(int port = 0);
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/v1", the base address a profile uses.
  std::string baseURL() const;

  // Appends chat replies; each chat request takes the next one. A request
  // with none left gets status 500 with an explaining body.
  void push(Reply reply);
  void push(std::vector<Reply> replies);
  // Chat replies not yet served.
  size_t pending() const;
  // Forgets the chat replies not yet served (a client that was killed left them).
  void dropPending();

  // The fixed answer to every `method` request for `path` (other than the chat
  // path); replaces an earlier one. Unrouted paths get 404.
  void route(std::string method, std::string path, Reply reply);

  std::vector<Request> requests() const;
  // Requests to the chat path only.
  std::vector<Request> chatRequests() const;
  // Waits until at least `n` requests were recorded; false after `timeout`.
  bool waitForRequests(size_t n, Ms timeout) const;

  // Also serves GET /_fake/requests (the record as JSON) and POST
  // /_fake/replies (a JSON list of replies in the script form, appended) for
  // tests that drive the server from outside the process.
  void enableControl();

  // Ends every stream and delay at once and stops listening. Idempotent.
  void stop();

 private:
  void serve(const Request& req, httplib::Response& res);
  std::optional<Reply> control(const Request& req);
  void writeReply(const Reply& reply, httplib::Response& res);
  // Sleeps up to `d`; false when the server is stopping.
  bool pause(Ms d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool control_ = false;
  std::deque<Reply> replies_;
  std::map<std::pair<std::string, std::string>, Reply> routes_;
  std::vector<Request> requests_;
};

}  // namespace varnix::fake
