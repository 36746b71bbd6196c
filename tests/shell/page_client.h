#pragma once
// A page of the browser shell as seen from outside: plain HTTP requests with
// or without the token, and the event stream read on a thread of its own.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"

namespace varnix::testing {

struct PageReply {
  int status = 0;
  nlohmann::ordered_json body;
  std::string text;
};

class PageClient {
 public:
  PageClient(int port, std::string token) : port_(port), token_(std::move(token)) {}

  // POST with the token header and the JSON body text as given.
  PageReply post(const std::string& path, const std::string& body, httplib::Headers extra = {}) {
    httplib::Client cli("127.0.0.1", port_);
    httplib::Headers headers{{"X-Varnix-Token", token_}};
    for (auto& h : extra) headers.insert(h);
    auto res = cli.Post(path, headers, body, "application/json");
    return toReply(res);
  }
  PageReply call(const std::string& method, const nlohmann::ordered_json& args) {
    return post("/call/" + method, args.dump());
  }
  // GET with exactly these headers (a "Host" given replaces the real one).
  PageReply get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client cli("127.0.0.1", port_);
    return toReply(cli.Get(path, headers));
  }
  const std::string& token() const { return token_; }

 private:
  static PageReply toReply(const httplib::Result& res) {
    PageReply out;
    if (!res) return out;
    out.status = res->status;
    out.text = res->body;
    out.body = nlohmann::ordered_json::parse(res->body, nullptr, false);
    return out;
  }

  int port_;
  std::string token_;
};

// One open "GET /events", collecting what arrives; `drop` makes it hang up.
class EventReader {
 public:
  EventReader(int port, const std::string& token) : cli_("127.0.0.1", port) {
    cli_.set_read_timeout(std::chrono::seconds(60));
    thread_ = std::thread([this, token] {
      cli_.Get("/events?token=" + token, [this](const char* data, size_t size) {
        std::lock_guard lock(mu_);
        text_.append(data, size);
        cv_.notify_all();
        return !drop_;
      });
      std::lock_guard lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  // Hangs up if the server has not ended the stream.
  ~EventReader() {
    cli_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool waitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return text_.find(needle) != std::string::npos; });
  }
  bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  // The connection is closed at the next data that arrives.
  void drop() {
    std::lock_guard lock(mu_);
    drop_ = true;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool drop_ = false;
  bool ended_ = false;
  httplib::Client cli_;
  std::thread thread_;
};

}  // namespace varnix::testing
