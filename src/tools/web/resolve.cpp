/*
 * Turns a host and port into the addresses to dial. An IP literal passes through unchanged, a
 * matching entry in the service settings' fixed resolutions comes next, and otherwise a detached
 * thread runs getaddrinfo. The thread and the waiting caller share a Lookup through a shared_ptr,
 * so the thread can still write its answer after the caller has given up because the context
 * ended. The caller sleeps on the Lookup's condition variable until the answer arrives or the
 * context finishes.
 */
#include "tools/web/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/service_settings.h"
#include "tools/web/address.h"

namespace varnix {

namespace {

// "host:port:address[,address…]" (curl's form, "+" in front allowed) for this host and port.
std::vector<std::string> fixedResolution(const std::string& host, int port) {
  // The trailing colon keeps "host:80" from matching an entry for "host:8080:…".
  const std::string key = host + ":" + std::to_string(port) + ":";
  for (std::string_view entry : serviceSettings().resolve) {
    if (entry.starts_with('+')) entry.remove_prefix(1);
    // Host names match without regard to case. An entry holding only the key and no address fails
    // the size check and is skipped.
    if (entry.size() <= key.size() || ::strncasecmp(entry.data(), key.data(), key.size()) != 0) continue;
    std::vector<std::string> out;
    std::string_view rest = entry.substr(key.size());
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view one = rest.substr(0, comma);
      // "[::1]" becomes "::1", and empty pieces such as those from ",," are dropped. The first
      // matching entry decides even if it yields nothing, and an empty result makes the caller
      // fall back to the resolver.
      if (one.size() >= 2 && one.front() == '[' && one.back() == ']') one = one.substr(1, one.size() - 2);
      if (!one.empty()) out.emplace_back(one);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
  return {};
}

// The resolver's answer, shared with the thread that asks it: a stopped
// turn leaves the thread to finish on its own.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int status = 0;
  std::vector<std::string> addresses;
};

void lookUp(const std::shared_ptr<Lookup>& l, const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // The port goes in as a service string so each result carries it. SOCK_STREAM keeps one entry
  // per address instead of one per socket type.
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  std::vector<std::string> found;
  for (addrinfo* a = status == 0 ? list : nullptr; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    // An address that cannot be written stays in the list empty: the caller refuses it.
    found.emplace_back(raw != nullptr && inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr ? text : "");
  }
  if (list != nullptr) ::freeaddrinfo(list);
  {
    std::lock_guard lock(l->mu);
    l->done = true;
    l->status = status;
    l->addresses = std::move(found);
  }
  l->cv.notify_all();
}

}  // namespace

Result<std::vector<std::string>> resolveHost(const Context& ctx, const std::string& host, int port) {
  if (ipLiteral(host)) return std::vector<std::string>{host};
  if (auto fixed = fixedResolution(host, port); !fixed.empty()) return fixed;
  auto l = std::make_shared<Lookup>();
  // The thread gets its own copies of the shared_ptr, host and port. It is detached so that a
  // hanging lookup holds only itself.
  std::thread(lookUp, l, host, port).detach();
  // Locking mu before notifying keeps this wake from landing between the waiter's check of
  // ctx.done() and its sleep.
  CancelHook wake(ctx, [l] {
    std::lock_guard lock(l->mu);
    l->cv.notify_all();
  });
  std::unique_lock lock(l->mu);
  l->cv.wait(lock, [&] { return l->done || ctx.done(); });
  // The context ended first, so its error is returned. The thread's late answer lands in the
  // Lookup, which stays alive through the thread's own copy.
  if (!l->done) {
    lock.unlock();
    return fail(*ctx.err());
  }
  // A failed lookup and an empty list give the same message. Empty strings for unwritable
  // addresses stay in the list.
  if (l->status != 0 || l->addresses.empty()) return fail("Der Rechner " + host + " wurde nicht gefunden.");
  return l->addresses;
}

}  // namespace varnix
