#pragma once
// Where the page check's browser may go. Every request of the browser is held
// (the DevTools Fetch domain) and let through or failed here: the page itself
// stays on the checked origin, and nothing reaches this machine or the home
// network other than the checked origin, whatever the page asks for.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace varnix {

class Cdp;

inline constexpr std::string_view kGuardOffOrigin = "Seitenwechsel weg von der geprüften Adresse";
inline constexpr std::string_view kGuardLocal = "Ziel auf diesem PC oder im lokalen Netz";
inline constexpr std::string_view kGuardUnresolved = "Name lässt sich nicht auflösen";
inline constexpr std::string_view kGuardNotWeb = "keine http- oder https-Adresse";

// "scheme://host:port" of an http or https address, host in lower case and
// the port always written; "" for anything else.
std::string originOf(std::string_view url);

// The addresses a host name leads to; nothing when the lookup fails.
using AddressesOf = std::function<std::optional<std::vector<std::string>>(const std::string& host)>;

// The system's lookup, given up after a few seconds or when `ctx` ends.
std::optional<std::vector<std::string>> lookUpHost(const Context& ctx, const std::string& host);

// Why a request for `url` is refused (one of the texts above); nothing when it
// may go. `origin` as originOf writes it; `topLevel` marks a navigation of the
// checked page itself. A name counts by every address it leads to.
std::optional<std::string> refusalOf(std::string_view origin, std::string_view url, bool topLevel,
                                     const AddressesOf& addressesOf);

class PageGuard {
 public:
  // Receives "address (reason)" for each refused request.
  using BlockedFunc = std::function<void(std::string text)>;

  // `address` is the checked page; its origin is where the page may go.
  PageGuard(const Context& ctx, std::string_view address, BlockedFunc blocked);

  // The frame whose documents are the checked page (the page target's id).
  void setPage(std::string frameId);
  // Answers a Fetch.requestPaused event: continues or fails the request.
  // Runs on the protocol's reading thread; a name lookup holds it until the
  // lookup ends, `ctx` ends or `stop` is called.
  void paused(Cdp& cdp, const json& event);
  // Gives up running lookups (their requests fail), so that closing the
  // connection never waits for one.
  void stop();

 private:
  Context ctx_;
  std::string origin_;
  BlockedFunc blocked_;
  std::mutex mu_;
  std::string page_;
};

}  // namespace varnix
