#pragma once
// HTTP requests with streamed bodies over libcurl's multi interface. A request
// ends at once when its context ends: the wait for the network wakes on cancel.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent when not empty, or always for POST, PUT and PATCH.
  std::string body;

  // Limits of this request; zero means none (only the context ends it then).
  // The connect limit covers the TLS handshake too.
  std::chrono::milliseconds connectTimeout{0};
  std::chrono::milliseconds timeout{0};
  // A connection of its own, closed when the request is done.
  bool fresh = false;
  // Straight to the address, never through a proxy named in the environment.
  bool direct = false;
  // Through this proxy instead of the one the environment names (curl's
  // form: "http://host:port", "socks5h://…"); unused when `direct`.
  std::string proxy;
  // Asked with every address just before it is dialled (after name
  // resolution, so a name cannot hide where it leads): a refusal text keeps
  // the connection from being made and becomes the request's error. Through
  // a proxy the address dialled is the proxy's.
  std::function<std::optional<std::string>(const std::string& ip)> checkAddress;

  // Replaces a header of that name (compared without regard to case).
  void setHeader(std::string_view name, std::string_view value);
  // The value of a header, "" when absent.
  std::string header(std::string_view name) const;
};

// The payload of a request not sent because its key would have crossed a
// proxy in the clear; trying again cannot help.
struct KeyHeldBack {};

class HttpResponse {
 public:
  struct Transfer;

  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The last value of a response header (name compared without regard to case); "" when absent.
  std::string header(std::string_view name) const;

  // Appends the next piece of the body to `out` and returns its size; 0 at
  // the end of the body. Fails on a broken transfer or when the context ends.
  Result<size_t> read(std::string& out);
  // The body up to `limit` bytes; what lies beyond is not read.
  Result<std::string> readUpTo(size_t limit);

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> t_;
};

// Shares its connections between requests; safe to use from several threads.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the response headers. Without an overall
  // time limit: only `ctx` ends a request. A failure to connect or send gets a
  // German text naming host and port, and the proxy when it was the proxy
  // that failed; an ended context gives its own error. An "Authorization"
  // header is never sent in the clear through a proxy: an http address with
  // one through a proxy that is not itself https is refused (payload KeyHeldBack).
  Result<HttpResponse> send(const Context& ctx, const HttpRequest& req);

  struct Share;

 private:
  std::shared_ptr<Share> share_;
};

// "host:port" of an address as written in it (no user, no path); "" when it does not parse.
std::string urlHostPort(std::string_view url);
// The host of an address without port and brackets; "" when it does not parse.
std::string urlHost(std::string_view url);

}  // namespace varnix
