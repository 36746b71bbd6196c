/*
 * Performs HTTP requests with libcurl on the caller's thread, with one multi handle per transfer.
 * send picks the proxy, sets up an easy handle whose callbacks write into a Transfer, and pumps
 * until the headers are in. After that, HttpResponse::read pumps further, putting body bytes
 * straight into the reader's string or parking them in pending. The transfers of one HttpClient
 * share a curl share handle for connections and name lookups. The end of a context reaches a
 * waiting poll through a CancelHook and a Waker. Failures become German texts that name the host
 * and, when one is used, the proxy.
 */
#include "model/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <array>
#include <mutex>

#include "common/service_settings.h"
#include "model/proxy_env.h"

namespace varnix {

namespace {

// Names must have equal length first, because strncasecmp compares only that many bytes; header
// names match without regard to case.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Spaces and tabs are cut at both ends, and CR and LF also at the end, because header lines arrive
// with their line break.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct UrlParts {
  std::string host;  // as written, IPv6 in brackets
  std::string port;  // only when written
};

// Uses curl's URL parser. It fails when the URL does not parse or has no host, and the port is
// filled only when the URL names one.
bool parseUrl(std::string_view url, UrlParts& out) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const std::string text(url);
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out.host = part;
    curl_free(part);
  } else {
    ok = false;
  }
  if (ok && curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
    out.port = part;
    curl_free(part);
  }
  // Reached on every path once curl_url succeeded, so the handle is freed even on failure.
  curl_url_cleanup(u);
  return ok;
}

// A German text for a transfer that failed before or while talking to the server.
Error transportError(CURLcode code, const std::string& url, const char* detail) {
  std::string where = urlHostPort(url);
  if (where.empty()) where = "dem Server";
  // `detail` is curl's error buffer; when it is empty, the generic text for the code is used.
  std::string why = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error("Die Adresse ist ungültig: " + std::string(trimmed(why)));
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error("Der Rechner " + where + " wurde nicht gefunden.");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("Der Proxy-Server wurde nicht gefunden.");
    case CURLE_COULDNT_CONNECT:
      return Error("Keine Verbindung zu " + where + " möglich.");
    case CURLE_OPERATION_TIMEDOUT:
      return Error("Zeitüberschreitung bei der Verbindung zu " + where + ".");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return Error("Die sichere Verbindung zu " + where + " ist fehlgeschlagen: " + std::string(trimmed(why)));
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return Error("Die Verbindung zu " + where + " ist abgebrochen.");
    default:
      return Error("Fehler bei der Verbindung zu " + where + ": " + std::string(trimmed(why)));
  }
}

// The same through a proxy: whether the proxy or the target failed is said.
// `tunnelStatus` is the proxy's answer to CONNECT (0 when none came).
Error proxiedError(CURLcode code, const std::string& url, const std::string& proxy, long tunnelStatus,
                   const char* detail) {
  const std::string via = proxyDisplay(proxy);
  std::string where = urlHostPort(url);
  if (where.empty()) where = "dem Server";
  // A CONNECT answer of 300 or more means the proxy refused the tunnel, for example "(HTTP 407)".
  // This is checked before the curl code.
  if (tunnelStatus >= 300) {
    return Error("Der Proxy-Server " + via + " lässt keine Verbindung zu " + where + " zu (HTTP " +
                 std::to_string(tunnelStatus) + ").");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("Der Proxy-Server " + via + " wurde nicht gefunden.");
    case CURLE_COULDNT_CONNECT:
      // curl itself only ever dials the proxy.
      return Error("Keine Verbindung zum Proxy-Server " + via + " möglich.");
    case CURLE_PROXY:
      return Error("Der Proxy-Server " + via + " hat die Verbindung zu " + where + " abgelehnt.");
    // Other codes keep the direct text and add which proxy was used.
    default: {
      Error plain = transportError(code, url, detail);
      return Error(plain.text() + " (über den Proxy-Server " + via + ")");
    }
  }
}

bool plainHttp(std::string_view url) {
  return url.size() >= 7 && ::strncasecmp(url.data(), "http://", 7) == 0;
}

}  // namespace

// Keeps one entry per name without regard to case: an existing entry is overwritten in place, and
// otherwise a new one is appended.
void HttpRequest::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

std::string urlHostPort(std::string_view url) {
  UrlParts p;
  if (!parseUrl(url, p)) return "";
  return p.port.empty() ? p.host : p.host + ":" + p.port;
}

// Brackets are removed from an IPv6 host, so "[::1]" gives "::1", the form used in the no_proxy
// hint of send.
std::string urlHost(std::string_view url) {
  UrlParts p;
  if (!parseUrl(url, p)) return "";
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') return p.host.substr(1, p.host.size() - 2);
  return p.host;
}

// The connection and name caches every request of one client shares.
struct HttpClient::Share {
  CURLSH* handle = nullptr;
  // One mutex per kind of shared data, indexed by curl's lock-data value.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() {
    static std::once_flag global;
    // Global curl setup runs once per process, before the first share handle is made.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle = curl_share_init();
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // curl calls back with this pointer, so the Share must stay put; it lives behind a shared_ptr.
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() { curl_share_cleanup(handle); }

  // The access kind is ignored, so shared and exclusive access take the same mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->locks[data].unlock(); }
};

// Wakes the transfer's wait when its context ends; outlives the transfer's
// handles because a cancel may run on another thread while the transfer ends.
struct Waker {
  // Guards `multi`, so a wake from another thread cannot run while detach clears it before the
  // multi handle is freed.
  std::mutex mu;
  CURLM* multi = nullptr;

  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

struct HttpResponse::Transfer {
  // Keeps the share handle alive while this transfer's easy handle still uses it, even after the
  // HttpClient is gone.
  std::shared_ptr<HttpClient::Share> share;
  Context ctx;
  std::string url;
  std::string proxy;  // "" when direct
  std::string body;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  std::unique_ptr<CancelHook> hook;
  // curl writes its detailed failure text here through CURLOPT_ERRORBUFFER.
  char errorText[CURL_ERROR_SIZE] = {};

  // Body bytes that arrived while nobody was reading, and the reader's buffer.
  std::string pending;
  // Set only while read pumps, so bytes arriving then go straight into the caller's string.
  std::string* sink = nullptr;
  // Total body bytes so far; read compares it before and after pumping to see whether anything
  // came.
  size_t delivered = 0;

  std::vector<std::pair<std::string, std::string>> responseHeaders;
  bool headersDone = false;
  int status = 0;
  bool finished = false;
  CURLcode result = CURLE_OK;

  // Returns a refusal text for an address, or nullopt to let it through.
  std::function<std::optional<std::string>(const std::string&)> checkAddress;
  std::string refusal;
  curl_slist* resolveList = nullptr;

  // The hook goes first so no new wake starts. detach follows before the handles are freed, and
  // the easy handle leaves the multi handle before both are cleaned up.
  ~Transfer() {
    hook.reset();
    waker->detach();
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headerList);
    curl_slist_free_all(resolveList);
  }

  // Opens the socket only for an address the request's check lets through.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(self);
    std::optional<std::string> refused;
    if (t->checkAddress) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = nullptr;
      if (addr->family == AF_INET && addr->addrlen >= sizeof(sockaddr_in)) {
        raw = &reinterpret_cast<const sockaddr_in*>(&addr->addr)->sin_addr;
      } else if (addr->family == AF_INET6 && addr->addrlen >= sizeof(sockaddr_in6)) {
        raw = &reinterpret_cast<const sockaddr_in6*>(&addr->addr)->sin6_addr;
      }
      // An address that cannot be read is refused with the same text as a private one.
      const bool readable = raw != nullptr && inet_ntop(addr->family, raw, text, sizeof text) != nullptr;
      // An empty string stands for an address that could not be read.
      refused = t->checkAddress(readable ? std::string(text) : std::string());
    }
    if (refused) {
      // curl may try several addresses; the first refusal text is kept for failure().
      if (t->refusal.empty()) t->refusal = *refused;
      return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of child processes.
    return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    // Covers a body that starts before the blank line after the headers was seen.
    if (!t->headersDone) t->endHeaders();
    (t->sink != nullptr ? *t->sink : t->pending).append(data, n);
    t->delivered += n;
    // Taking every byte means curl never pauses the transfer.
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim answer (100 Continue) or a redirect came before.
      t->responseHeaders.clear();
    } else if (trimmed(line).empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      // Only a final answer of 200 or more ends the headers; the blank line after an interim 1xx
      // answer does not.
      if (code >= 200) t->endHeaders();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon are skipped.
      t->responseHeaders.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return n;
  }

  void endHeaders() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    headersDone = true;
  }

  // Drives the transfer until `ready` holds or it ends; fails when the context ends.
  template <class Ready>
  Status pump(Ready ready) {
    while (!ready() && !finished) {
      if (auto err = ctx.err()) return fail(*err);
      int running = 0;
      // A failing multi handle ends the transfer with CURLE_FAILED_INIT, so failure() still has a
      // code to report.
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Checking here avoids a poll of up to one second after the goal was already reached.
      if (ready() || finished) break;
      // The poll returns on socket activity, on curl_multi_wakeup from the Waker, or after 1000
      // ms. So the end of the context is seen within about a second even without a wake.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Checked again after the loop, so a cancellation that comes with the transfer's end is
    // reported as the cancellation.
    if (auto err = ctx.err()) return fail(*err);
    return {};
  }

  Error failure() const {
    // A refusal by checkAddress wins, because curl itself reports it only as a failed connection.
    if (!refusal.empty()) return Error(refusal);
    if (proxy.empty()) return transportError(result, url, errorText);
    long tunnelStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    return proxiedError(result, url, proxy, tunnelStatus, errorText);
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const { return t_->status; }

// When a name repeats, the last value wins.
std::string HttpResponse::header(std::string_view name) const {
  std::string value;
  for (const auto& [k, v] : t_->responseHeaders) {
    if (sameName(k, name)) value = v;
  }
  return value;
}

// Parked bytes are returned first without pumping. Otherwise it pumps until `delivered` grows. It
// returns 0 only when the transfer ended cleanly with no new bytes, and curl's error when it ended
// with one.
Result<size_t> HttpResponse::read(std::string& out) {
  Transfer& t = *t_;
  if (!t.pending.empty()) {
    const size_t n = t.pending.size();
    out.append(t.pending);
    t.pending.clear();
    return n;
  }
  const size_t before = t.delivered;
  t.sink = &out;
  Status pumped = t.pump([&] { return t.delivered != before; });
  t.sink = nullptr;
  if (!pumped) return fail(pumped.error());
  if (t.delivered != before) return t.delivered - before;
  if (t.result != CURLE_OK) return fail(t.failure());
  return size_t{0};
}

// One read can append more than asked for; the string is cut back, so 70000 bytes with a limit of
// 65536 become 65536.
Result<std::string> HttpResponse::readUpTo(size_t limit) {
  std::string out;
  while (out.size() < limit) {
    auto n = read(out);
    if (!n) return fail(n.error());
    if (*n == 0) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

HttpClient::HttpClient() : share_(std::make_shared<Share>()) {}
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const Context& ctx, const HttpRequest& req) {
  if (auto err = ctx.err()) return fail(*err);
  // `direct` means no proxy; otherwise the request's own proxy is used, and without one the proxy
  // from the environment for this URL.
  const std::string proxy = req.direct ? "" : !req.proxy.empty() ? req.proxy : environmentProxy(req.url);
  // An Authorization header over plain http through a proxy that is not encrypted is not sent. The
  // KeyHeldBack payload keeps retryable from trying again.
  if (!proxy.empty() && plainHttp(req.url) && !encryptedProxy(proxy) && !req.header("Authorization").empty()) {
    return fail(Error("Der Schlüssel für " + urlHostPort(req.url) + " ginge unverschlüsselt über den Proxy-Server " +
                    proxyDisplay(proxy) +
                    ", darum schickt varnix die Anfrage nicht. Abhilfe: die Adresse mit https:// angeben oder " +
                    urlHost(req.url) + " in no_proxy eintragen.")
                  .withPayload(KeyHeldBack{}));
  }
  auto t = std::make_unique<HttpResponse::Transfer>();
  t->share = share_;
  t->ctx = ctx;
  t->url = req.url;
  t->proxy = proxy;
  t->body = req.body;
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  // Handles made so far are freed by the Transfer's destructor when `t` goes out of scope.
  if (t->multi == nullptr || t->easy == nullptr) return fail("Die Netzwerk-Bibliothek ließ sich nicht starten.");

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, share_->handle);
  // Without this, curl may use signals for timeouts, which do not suit a multi-threaded program.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Keeps the proxy's answer to CONNECT out of onHeader, so only the target's headers are
  // collected.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  if (req.connectTimeout.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(req.connectTimeout.count()));
  if (req.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  if (req.fresh) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  // The choice is made above; curl must not make its own from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // An empty no-proxy list keeps curl from skipping the chosen proxy for some hosts.
  if (!proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  if (req.checkAddress) {
    t->checkAddress = req.checkAddress;
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &HttpResponse::Transfer::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t.get());
  }
  // Each entry of the service settings is handed to curl's resolve override for this transfer.
  for (const auto& entry : serviceSettings().resolve) t->resolveList = curl_slist_append(t->resolveList, entry.c_str());
  if (t->resolveList != nullptr) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolveList);

  const bool sendsBody = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (sendsBody) {
    // POSTFIELDS points into t->body, which lives as long as the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  }
  // Every method except GET, and POST with a body, is named explicitly. For example, PUT keeps its
  // body and is sent as PUT, and DELETE without a body is sent as DELETE.
  if (req.method != "GET" && !(req.method == "POST" && sendsBody)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  for (const auto& [k, v] : req.headers) {
    t->headerList = curl_slist_append(t->headerList, (k + ": " + v).c_str());
  }
  // Large bodies would otherwise wait for a "100 Continue" first.
  t->headerList = curl_slist_append(t->headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

  curl_multi_add_handle(t->multi, e);
  // The Waker learns the multi handle only after the easy handle is added. The hook is made last,
  // so a cancellation can already wake the first poll.
  t->waker->multi = t->multi;
  t->hook = std::make_unique<CancelHook>(ctx, [waker = t->waker] { waker->wake(); });

  HttpResponse::Transfer& tr = *t;
  // send returns once the headers are in, so status() and header() work at once and the body comes
  // through read.
  Status pumped = tr.pump([&] { return tr.headersDone; });
  if (!pumped) return fail(pumped.error());
  if (!tr.headersDone) {
    // A transfer that ended without headers reports curl's error, or, when curl saw none, that the
    // server hung up without an answer.
    return fail(tr.result != CURLE_OK ? tr.failure() : Error("Der Server hat ohne Antwort aufgelegt."));
  }
  return HttpResponse(std::move(t));
}

}  // namespace varnix
