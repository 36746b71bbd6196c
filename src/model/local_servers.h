#pragma once
// Finding OpenAI-compatible model servers that run on this machine. Only
// loopback addresses are ever asked; every port at once, within one short limit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace varnix {

struct LocalServer {
  // The API root, e.g. "http://127.0.0.1:8080/v1".
  std::string Address;
  // "llama.cpp", "Ollama", "LM Studio", "vLLM", "KoboldCpp"; empty when its answers do not tell.
  std::string Kind;
  // The model ids it offers, in its order.
  std::vector<std::string> Models;
  // Context size in tokens as the server states it; 0 when it does not.
  int64_t Context = 0;
  bool Vision = false;

  bool operator==(const LocalServer&) const = default;
};

struct LocalSearch {
  // Asked in this order; the found servers keep it.
  std::vector<int> ports;
  // For the whole search, however many ports hang. A model server on this
  // machine answers its model list within milliseconds, busy or not; the
  // window waits this long whenever one port holds a connection silently.
  std::chrono::milliseconds limit{200};
  // The addresses the name "localhost" stands for; only the loopback ones
  // are asked. The system's resolver unless a test sets another.
  std::function<std::vector<std::string>()> resolve;
};

// The ports of the settings, the system's resolver and the usual limit.
LocalSearch localSearch();

// Every server found, at most one per port (IPv4 before IPv6).
std::vector<LocalServer> findLocalServers(const Context& ctx, const LocalSearch& search);

// The server whose API root is `address`, when it answers "/models" with a
// model list. A connection to anything but a loopback address is refused.
std::optional<LocalServer> probeLocalServer(const Context& ctx, const std::string& address);

// An IPv4 address in 127.0.0.0/8, "::1", or an IPv4-mapped one of those.
bool isLoopback(std::string_view ip);
// The loopback ones among `addresses`, IPv4 first, each once.
std::vector<std::string> loopbackOnly(const std::vector<std::string>& addresses);

// The kind of server as its model list and "/props" answer tell it; "" when they do not.
std::string serverKind(const json& modelList, const json& props);

}  // namespace varnix
