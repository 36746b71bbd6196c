/*
 * Decides, for each request the page-check browser holds, whether it continues or fails. originOf
 * reduces an address to a comparable origin, refusalOf applies the rules, and lookUpHost resolves
 * names on a detached thread with a time bound. PageGuard ties these to Fetch.requestPaused events
 * on the protocol's reading thread and reports each refusal through its blocked function. The
 * page's frame id is shared between setPage and paused under a mutex. stop cancels the guard's own
 * context so that pending lookups end.
 */
#include "tools/page/guard.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "tools/page/cdp.h"
#include "tools/web/address.h"

namespace varnix {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLookupLimit{5000};
// The waiter wakes every 20 ms because only the resolver notifies `done`, so an ended context is
// noticed this way.
constexpr milliseconds kLookupPoll{20};
constexpr size_t kShownAddress = 200;

// Shared between the detached resolver and the waiter through shared_ptr, so it lives as long as
// whichever side leaves last. `finished` marks the resolver done; `found` means at least one
// address.
struct Lookup {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  bool found = false;
  std::vector<std::string> addresses;
};

// Runs on a thread of its own.
void resolveInto(const std::shared_ptr<Lookup>& state, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  // With AF_UNSPEC, both IPv4 and IPv6 answers come back. SOCK_STREAM keeps one entry per address
  // rather than one per socket type.
  const bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0;
  for (addrinfo* a = ok ? found : nullptr; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  if (found != nullptr) ::freeaddrinfo(found);
  std::lock_guard lock(state->mu);
  state->finished = true;
  // A successful lookup whose addresses could not be written out still counts as not found.
  state->found = ok && !addresses.empty();
  state->addresses = std::move(addresses);
  state->done.notify_all();
}

}  // namespace

// The lookup runs in a thread of its own that nobody waits for, so a hanging
// resolver holds the check up no longer than the limit or the context.
std::optional<std::vector<std::string>> lookUpHost(const Context& ctx, const std::string& host) {
  // An already-ended context starts no thread.
  if (ctx.done()) return std::nullopt;
  auto state = std::make_shared<Lookup>();
  try {
    // Detached, so an early return never waits on getaddrinfo. The resolver's copy of `state`
    // keeps the Lookup alive after the caller leaves.
    std::thread(resolveInto, state, host).detach();
  } catch (const std::system_error& e) {
    // Thread creation failure returns nothing, which refusalOf turns into kGuardUnresolved.
    logLine(LogLevel::Warn, std::string("Seitenprüfung: keine Namensauflösung möglich: ") + e.what());
    return std::nullopt;
  }

  const auto until = std::chrono::steady_clock::now() + kLookupLimit;
  std::unique_lock lock(state->mu);
  while (!state->finished) {
    // Leaves the resolver running; it later writes into state that only it still holds.
    if (ctx.done() || std::chrono::steady_clock::now() >= until) return std::nullopt;
    state->done.wait_for(lock, kLookupPoll);
  }
  if (!state->found) return std::nullopt;
  return std::move(state->addresses);
}

std::string originOf(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "";
  const std::string text(url);
  std::string out;
  auto part = [&](CURLUPart which, unsigned flags) {
    char* p = nullptr;
    std::string got;
    if (curl_url_get(u, which, &p, flags) == CURLUE_OK) {
      got = p;
      curl_free(p);
    }
    return got;
  };
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    const std::string scheme = toLower(part(CURLUPART_SCHEME, 0));
    const std::string host = toLower(part(CURLUPART_HOST, 0));
    const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((scheme == "http" || scheme == "https") && !host.empty() && !port.empty()) {
      out = scheme + "://" + host + ":" + port;
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> refusalOf(std::string_view origin, std::string_view url, bool topLevel,
                                     const AddressesOf& addressesOf) {
  // The rules are applied in this order. Non-web addresses are refused first. The checked origin
  // is always allowed, even on localhost. A top-level navigation elsewhere is refused. Other
  // sub-resources are refused only when they reach a private or local address.
  const std::string target = originOf(url);
  if (target.empty()) return std::string(kGuardNotWeb);
  if (target == origin) return std::nullopt;
  if (topLevel) return std::string(kGuardOffOrigin);
  const std::string host = hostOf(url);
  // An IP literal is judged directly, without a lookup.
  if (ipLiteral(host)) {
    if (privateIP(host)) return std::string(kGuardLocal);
    return std::nullopt;
  }
  if (localHost(host)) return std::string(kGuardLocal);
  // A failed lookup refuses. A name with one public and one private address is refused by the loop
  // below.
  const auto addresses = addressesOf(host);
  if (!addresses) return std::string(kGuardUnresolved);
  for (const std::string& a : *addresses) {
    if (privateIP(a)) return std::string(kGuardLocal);
  }
  return std::nullopt;
}

// A cancellable child of `ctx`, so stop ends the guard's lookups without ending the caller's
// context. The origin is computed once here.
PageGuard::PageGuard(const Context& ctx, std::string_view address, BlockedFunc blocked)
    : ctx_(ctx.withCancel()), origin_(originOf(address)), blocked_(std::move(blocked)) {}

void PageGuard::stop() { ctx_.cancel(); }

void PageGuard::setPage(std::string frameId) {
  std::lock_guard lock(mu_);
  page_ = std::move(frameId);
}

void PageGuard::paused(Cdp& cdp, const json& event) {
  const json* params = findMember(event, "params");
  if (params == nullptr || !params->is_object()) return;
  // Missing fields become "", which originOf rejects as not web.
  const std::string id = memberString(*params, "requestId").value_or("");
  const json* request = findMember(*params, "request");
  const std::string url = request != nullptr ? memberString(*request, "url").value_or("") : "";
  bool topLevel = false;
  // Only Document requests of the page's own frame count as top-level. Iframe documents and
  // everything else are judged as sub-resources.
  if (memberString(*params, "resourceType").value_or("") == "Document") {
    std::lock_guard lock(mu_);
    topLevel = !page_.empty() && memberString(*params, "frameId").value_or("") == page_;
  }
  // Lookups run on ctx_, so stop cuts a waiting lookup short and the request is then refused as
  // unresolved.
  const auto refused =
      refusalOf(origin_, url, topLevel, [this](const std::string& host) { return lookUpHost(ctx_, host); });
  Status sent;
  if (!refused) {
    // The reply goes to the session the event came from.
    sent = cdp.answer(event, "Fetch.continueRequest", json{{"requestId", id}});
  } else {
    // The refusal is recorded before the browser is told. Sub-resources fail as BlockedByClient.
    blocked_(firstLine(url, kShownAddress) + " (" + *refused + ")");
    // An aborted navigation leaves the checked page in place instead of an error page.
    sent = cdp.answer(event, "Fetch.failRequest",
                      json{{"requestId", id}, {"errorReason", topLevel ? "Aborted" : "BlockedByClient"}});
  }
  // A failed reply is only logged; the request stays unanswered.
  if (!sent) logError(LogLevel::Debug, "Seitenprüfung: Anfrage nicht beantwortet", sent.error());
}

}  // namespace varnix
