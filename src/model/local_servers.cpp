/*
 * Looks for model servers on loopback ports. findLocalServers resolves "localhost", keeps its
 * loopback addresses and starts one thread per port and address, each running probeLocalServer
 * under one shared deadline. A probe asks "/models" and "/props" at the same time through getJson,
 * whose address check refuses every address that is not loopback. From the two answers it takes
 * the server kind, the model ids and the context facts. Results go into slots indexed by port,
 * then host, and for each port the first host that answered is kept.
 */
#include "model/local_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "common/service_settings.h"
#include "model/http_client.h"
#include "model/server_facts.h"

namespace varnix {

namespace {

// The most bytes of a "/props" answer that are read.
constexpr size_t kPropsLimit = 4 * 1024 * 1024;
// modelIds stops collecting after this many ids.
constexpr size_t kMaxModels = 300;
constexpr std::string_view kNotLocalText = "Gesucht wird nur auf diesem Rechner.";

// What a model list's "owned_by" says about the server that wrote it.
const std::map<std::string, std::string, std::less<>>& ownerKinds() {
  // Keys are matched exactly, case included.
  static const std::map<std::string, std::string, std::less<>> kinds = {
      {"llamacpp", "llama.cpp"},     {"library", "Ollama"}, {"organization_owner", "LM Studio"},
      {"vllm", "vLLM"},              {"koboldcpp", "KoboldCpp"},
  };
  return kinds;
}

// The answer's JSON when it came with status 200; null otherwise.
json getJson(HttpClient& http, const Context& ctx, std::string url, size_t limit) {
  HttpRequest req;
  req.url = std::move(url);
  // direct keeps any proxy from the environment out of the way, so checkAddress sees the loopback
  // address itself and not a proxy's.
  req.direct = true;
  // The refusal text becomes the send error, and getJson turns it into null like any other
  // failure.
  req.checkAddress = [](const std::string& ip) -> std::optional<std::string> {
    if (isLoopback(ip)) return std::nullopt;
    return std::string(kNotLocalText);
  };
  auto res = http.send(ctx, req);
  // Every failure, whether a send error, an ended context or a status other than 200, gives null,
  // so callers only test the shape of the result.
  if (!res || res->status() != 200) return json();
  auto body = res->readUpTo(limit);
  if (!body) return json();
  // This parse does not throw: a malformed body comes back as discarded instead of raising an
  // exception.
  json parsed = json::parse(*body, nullptr, false);
  return parsed.is_discarded() ? json() : parsed;
}

std::vector<std::string> modelIds(const json& data) {
  std::vector<std::string> ids;
  for (const json& entry : data) {
    // The cap counts only ids that were kept; entries without a non-empty string "id" are skipped
    // and use up no slot.
    if (ids.size() >= kMaxModels) break;
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::string apiRoot(std::string_view host, int port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  return "http://" + (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port) + "/v1";
}

// The system's answer for "localhost"; empty when it has none.
std::vector<std::string> localhostAddresses() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // When the resolver fails, the empty result makes findLocalServers fall back to 127.0.0.1.
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    // Entries of any family other than IPv4 and IPv6 are skipped.
    if (raw != nullptr && inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace

bool isLoopback(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::vector<std::string> loopbackOnly(const std::vector<std::string>& addresses) {
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  std::set<std::string> seen;
  for (const std::string& a : addresses) {
    // seen drops repeats by their exact text. The colon test sorts IPv4 from IPv6 while each group
    // keeps the resolver's order.
    if (!isLoopback(a) || !seen.insert(a).second) continue;
    (a.find(':') == std::string::npos ? v4 : v6).push_back(a);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

std::string serverKind(const json& modelList, const json& props) {
  // Only the first entry with a string "owned_by" decides. An unknown owner there ends the scan,
  // and the "/props" test below is tried next.
  if (const json* data = modelList.is_object() ? findMember(modelList, "data") : nullptr; data && data->is_array()) {
    for (const json& entry : *data) {
      const auto owner = memberString(entry, "owned_by");
      if (!owner) continue;
      if (auto kind = ownerKinds().find(*owner); kind != ownerKinds().end()) return kind->second;
      break;
    }
  }
  // Only this server family answers "/props" with its generation settings.
  if (props.is_object() && props.contains("default_generation_settings")) return "llama.cpp";
  return "";
}

LocalSearch localSearch() {
  LocalSearch search;
  search.ports = serviceSettings().localPorts;
  search.resolve = localhostAddresses;
  return search;
}

std::optional<LocalServer> probeLocalServer(const Context& ctx, const std::string& address) {
  std::string_view base = address;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string_view root = base;
  if (root.ends_with("/v1")) root.remove_suffix(3);

  // Both questions at once: a server that hangs on one costs the limit only once.
  HttpClient http;
  json props;
  // The lambda captures by reference, so props may be read only after the join below; ctx ends
  // both requests alike.
  std::thread side([&] { props = getJson(http, ctx, std::string(root) + "/props", kPropsLimit); });
  const json list = getJson(http, ctx, std::string(base) + "/models", kModelListLimit);
  side.join();

  // Without an object holding a "data" array the address does not count as a server, whatever
  // "/props" answered.
  if (!list.is_object()) return std::nullopt;
  auto data = list.find("data");
  if (data == list.end() || !data->is_array()) return std::nullopt;

  LocalServer server;
  server.Address = std::string(base);
  server.Kind = serverKind(list, props);
  server.Models = modelIds(*data);
  const std::string firstModel = server.Models.empty() ? "" : server.Models.front();
  // Facts from "/props" come first; the model list, for its first model, is asked only when
  // "/props" gives none.
  auto facts = factsFromProps(props);
  if (!facts) facts = factsFromModelList(list, firstModel);
  if (facts) {
    server.Context = facts->Context;
    server.Vision = facts->Vision;
  }
  return server;
}

std::vector<LocalServer> findLocalServers(const Context& ctx, const LocalSearch& search) {
  // One deadline for the whole search, shared by every probe, so hanging ports together cost the
  // limit only once.
  const Context limited = ctx.withTimeout(search.limit);
  const std::vector<std::string> resolved = search.resolve ? search.resolve() : std::vector<std::string>{};
  // A missing resolver or an empty answer falls back to 127.0.0.1. A non-empty answer without any
  // loopback address leaves hosts empty, and nothing is probed.
  const std::vector<std::string> hosts = resolved.empty() ? std::vector<std::string>{"127.0.0.1"} : loopbackOnly(resolved);

  std::vector<int> ports;
  // Ports out of range and repeated ports are dropped; the first occurrence keeps its place.
  for (int port : search.ports) {
    if (port > 0 && port <= 65535 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }

  // Slot p * hosts.size() + h gives each thread an element of its own, so the threads need no
  // lock.
  std::vector<std::optional<LocalServer>> answers(ports.size() * hosts.size());
  {
    // The jthreads join when this block ends, so every answer is written before it is read below.
    std::vector<std::jthread> probes;
    probes.reserve(answers.size());
    for (size_t p = 0; p < ports.size(); ++p) {
      for (size_t h = 0; h < hosts.size(); ++h) {
        probes.emplace_back([&, p, h] {
          answers[p * hosts.size() + h] = probeLocalServer(limited, apiRoot(hosts[h], ports[p]));
        });
      }
    }
  }

  std::vector<LocalServer> found;
  for (size_t p = 0; p < ports.size(); ++p) {
    for (size_t h = 0; h < hosts.size(); ++h) {
      // The first host that answered on a port wins and the others are ignored, which puts IPv4
      // before IPv6 when both answer.
      if (auto& answer = answers[p * hosts.size() + h]) {
        found.push_back(std::move(*answer));
        break;
      }
    }
  }
  return found;
}

}  // namespace varnix
