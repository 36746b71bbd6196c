// Model servers on this machine: finding them, and making one the active profile.
#include "app/local_servers.h"

#include <algorithm>

#include "app/app.h"
#include "app/local_context.h"
#include "base/trim.h"
#include "model/http_client.h"

namespace varnix {

namespace {

// Someone chose this server: it may take longer than a search.
constexpr auto kChosenServerLimit = std::chrono::seconds(2);
// The answer limit for a new local profile, lowered below when its context is small.
constexpr int64_t kAnswerLimit = 8192;

std::string withoutSlash(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return std::string(address);
}

bool nameTaken(const Config& cfg, const std::string& name) {
  return std::any_of(cfg.Profiles.begin(), cfg.Profiles.end(), [&](const Profile& p) { return p.Name == name; });
}

// The server's kind, then with its port, then numbered, whichever is free first.
std::string freeName(const Config& cfg, const LocalServer& server) {
  const std::string base = server.Kind.empty() ? "Lokaler Server" : server.Kind;
  if (!nameTaken(cfg, base)) return base;
  const std::string hostPort = urlHostPort(server.Address);
  // Takes the text after the last colon: for kind "Ollama" at "localhost:11434", a taken "Ollama"
  // gives "Ollama (Port 11434)", then "Ollama (Port 11434) 2", then "3", and so on.
  const std::string withPort = base + " (Port " + hostPort.substr(hostPort.rfind(':') + 1) + ")";
  std::string name = withPort;
  for (int n = 2; nameTaken(cfg, name); ++n) name = withPort + " " + std::to_string(n);
  return name;
}

Profile newProfile(const Config& cfg, const LocalServer& server, const std::string& model) {
  Profile p;
  p.Name = freeName(cfg, server);
  p.BaseURL = server.Address;
  p.Model = model;
  p.MaxTokens = kAnswerLimit;
  // A reported context of 4096 is believable, and 8192 >= 2048 lowers MaxTokens to 1024. An
  // unbelievable 0 gives 32768, and 8192 < 16384 keeps 8192.
  p.ContextTokens = believableContext(server.Context) ? server.Context : kUntouchedContext;
  if (p.MaxTokens >= p.ContextTokens / 2) p.MaxTokens = p.ContextTokens / 4;
  p.Vision = server.Vision;
  return p;
}

}  // namespace

nlohmann::ordered_json toJson(const FoundServers& found) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const LocalServer& s : found.servers) {
    list.push_back({{"address", s.Address},
                    {"kind", s.Kind},
                    {"models", s.Models},
                    {"context", believableContext(s.Context) ? s.Context : 0}});
  }
  return {{"servers", std::move(list)}};
}

FoundServers App::LocalServers() { return {findLocalServers(life_, localSearch())}; }

// Checks the model name and the address, probes the server again with a two-second limit and
// requires it to list the model. Then, under mu, it reuses the first non-account profile with the
// same address or adds a new one, makes it active and saves.
Result<Profile> App::UseLocalServer(const std::string& address, const std::string& model) {
  const std::string wanted(trimSpace(model));
  if (wanted.empty() || wanted.size() > kLongestModel) return fail(std::string(kUnknownModelText));
  const std::string root = withoutSlash(trimSpace(address));
  if (auto valid = checkURL(root); !valid) return fail(valid.error());

  // Asked again rather than trusted from the page: the server may have changed since the search.
  auto server = probeLocalServer(life_.withTimeout(kChosenServerLimit), root);
  if (!server) return fail("Unter " + root + " antwortet kein Modell-Server auf diesem Rechner.");
  // An exact match with the trimmed name is required.
  if (std::find(server->Models.begin(), server->Models.end(), wanted) == server->Models.end()) {
    return fail(std::string(kUnknownModelText));
  }

  std::lock_guard lock(mu);
  Config next = cfg;
  auto same = std::find_if(next.Profiles.begin(), next.Profiles.end(),
                           [&](const Profile& p) { return !p.Account && withoutSlash(p.BaseURL) == root; });
  Profile chosen;
  if (same != next.Profiles.end()) {
    same->Model = wanted;
    chosen = *same;
  } else {
    chosen = newProfile(next, *server, wanted);
    next.Profiles.push_back(chosen);
  }
  next.Active = chosen.Name;
  // cfg is replaced only after the save succeeds, so a failed save leaves the running
  // configuration as it was.
  if (auto saved = saveConfig(next); !saved) return fail(saved.error());
  cfg = std::move(next);
  // The predicate accepts every session.
  refreshIdle([](const live&) { return true; });
  return chosen;
}

}  // namespace varnix
