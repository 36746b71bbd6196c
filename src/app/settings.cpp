// Reading, checking and saving the settings; trying a profile's server.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/app.h"
#include "base/english.h"
#include "app/think_levels.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "common/service_settings.h"
#include "model/client.h"
#include "model/errors.h"
#include "model/http_client.h"

namespace varnix {

namespace {

constexpr std::string_view kBadAddressText = "Die Server-Adresse muss mit http:// oder https:// beginnen.";
constexpr std::string_view kNoProfileText = "Mindestens ein Modell-Profil ist nötig.";
constexpr std::string_view kNameText = "Jedes Profil braucht einen eigenen Namen.";
constexpr std::string_view kLimitsText = "Die Antwortlänge muss kleiner sein als der Kontext.";
constexpr std::string_view kSearxngText = "Für SearXNG fehlt die Adresse des Servers (http:// oder https://).";
constexpr std::string_view kSignedOutText = "Nicht angemeldet.";

// Returns an owned string, so the result can be assigned straight back over the field it was
// trimmed from.
std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// The name is put in by hand: a "%w" inside it must stay text.
Error profileError(const std::string& name, std::string_view why) {
  return Error("Profil „" + name + "“: " + std::string(why));
}

// Trims the profiles' texts and checks names, addresses and limits.
Status checkProfiles(std::vector<Profile>& profiles) {
  // Holds names after trimming, so " A" and "A" count as the same name and fail as a duplicate.
  std::set<std::string> seen;
  for (Profile& p : profiles) {
    p.Name = trimmed(p.Name);
    p.BaseURL = trimmed(p.BaseURL);
    p.APIKey = trimmed(p.APIKey);
    p.Model = trimmed(p.Model);
    // Any empty or repeated name fails the whole save. Profiles before it are already trimmed in
    // place, but SaveSettings returns before anything is stored.
    if (p.Name.empty() || !seen.insert(p.Name).second) return fail(std::string(kNameText));
    // An account profile keeps no address of its own; TestProfile builds one from the service's
    // home URL instead.
    if (p.Account) {
      p.BaseURL.clear();
    } else if (auto valid = checkURL(p.BaseURL); !valid) {
      return fail(profileError(p.Name, valid.error().text()));
    }
    // Zero context means no upper bound. Example: MaxTokens 8192 with ContextTokens 32768 passes,
    // 32768 with 32768 fails, and any non-negative MaxTokens with ContextTokens 0 passes.
    if (p.MaxTokens < 0 || p.ContextTokens < 0 || (p.ContextTokens > 0 && p.MaxTokens >= p.ContextTokens)) {
      return fail(profileError(p.Name, kLimitsText));
    }
  }
  return {};
}

bool baseURLFromEnvironment() {
  const char* v = std::getenv("VARNIX_BASE_URL");
  // An empty value counts the same as an unset variable.
  return v != nullptr && *v != '\0';
}

}  // namespace

Status checkURL(std::string_view address) {
  const auto bad = [] { return fail(std::string(kBadAddressText)); };
  const size_t schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return bad();
  const std::string scheme = toLower(address.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return bad();

  // The host must stand in the authority itself; the HTTP library alone would
  // take "http:///v1" as the host "v1".
  std::string_view authority = address.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string_view host =
      authority.starts_with('[') ? authority.substr(0, authority.find(']')) : authority.substr(0, authority.find(':'));
  if (host.empty() || host == "[") return bad();
  if (urlHost(address).empty()) return bad();
  return {};
}

Config App::GetSettings() {
  std::lock_guard lock(mu);
  // Returns a copy made under the lock, so callers never share cfg with a concurrent save.
  return cfg;
}

// Everything is checked and normalized on the by-value copy first. cfg is replaced only after
// saveConfig succeeds, so a failed write leaves the settings in memory as they were.
Status App::SaveSettings(Config next) {
  if (next.Profiles.empty()) return fail(std::string(kNoProfileText));
  if (auto checked = checkProfiles(next.Profiles); !checked) return checked;

  // Compared like the names, which were trimmed above.
  next.Active = trimmed(next.Active);
  const bool activeKnown = std::any_of(next.Profiles.begin(), next.Profiles.end(),
                                       [&](const Profile& p) { return p.Name == next.Active; });
  // An unknown or empty active name falls back to the first profile, which must exist because of
  // the check above.
  if (!activeKnown) next.Active = next.Profiles.front().Name;

  if (!validMode(next.Mode)) next.Mode = std::string(kModeAsk);
  next.SearchURL = trimmed(next.SearchURL);
  next.SearchKey = trimmed(next.SearchKey);
  if (!validThink(next.Think)) next.Think.clear();
  // Any language other than empty or "en" is stored as "de".
  if (!next.Lang.empty() && next.Lang != "en") next.Lang = "de";
  // The search address is only required when SearXNG is chosen; other choices keep whatever
  // address was entered.
  if (next.Search == "searxng" && !checkURL(next.SearchURL)) return fail(std::string(kSearxngText));
  // The MCP servers are only parsed here to reject bad settings; the parsed list is not kept.
  if (auto servers = serversFromSettings(next.McpServers); !servers) return fail(servers.error());

  {
    std::lock_guard lock(mu);
    if (auto saved = saveConfig(next); !saved) return saved;
    cfg = std::move(next);
    setEnglish(cfg.Lang == "en");
    refreshIdle([](const live&) { return true; });
  }
  // Runs after the lock is released.
  applyTheme();
  return {};
}

// Returns an empty string on success and the error text otherwise. The profile is copied under the
// lock so the network calls below run without holding mu.
std::string App::Ping(const std::string& name) {
  Profile profile;
  {
    std::lock_guard lock(mu);
    profile = cfg.profile(name);
  }
  // A signed-out account profile is reported without any network call.
  if (profile.Account && profile.APIKey.empty()) return std::string(kSignedOutText);

  Client client(profile);
  auto offered = client.Offers(Context());
  if (!offered) {
    const ApiError* answer = apiErrorOf(offered.error());
    // A 401 for an account profile clears every account profile with that key; "signedOut" is
    // emitted only if that reset was saved.
    if (profile.Account && answer != nullptr && answer->Status == 401 && forget(profile.APIKey)) {
      emit("signedOut", nullptr);
    }
    return offered.error().text();
  }
  remember(profile.Name, std::move(*offered));

  // Local server facts are taken only for profiles with their own address, and not when
  // VARNIX_BASE_URL is set to a non-empty value.
  if (!profile.Account && !baseURLFromEnvironment()) {
    const ServerFacts facts = client.ServerContext(Context());
    adoptLocal(facts.Context, facts.Vision, profile);
  }
  return "";
}

Result<std::vector<std::string>> App::TestProfile(Profile profile) {
  // The profile is a by-value copy, so unsaved edits can be tested without touching cfg; an
  // account profile always uses the home URL plus "/v1".
  profile.BaseURL = trimmed(profile.Account ? serviceSettings().homeURL + "/v1" : profile.BaseURL);
  if (auto valid = checkURL(profile.BaseURL); !valid) return fail(valid.error());
  // Saving trims these too; a pasted key with a line end would fail here only.
  profile.APIKey = trimmed(profile.APIKey);
  profile.Model = trimmed(profile.Model);
  Client client(profile);
  return client.Models(Context());
}

// Each account profile holding this key is reset to a blank one that keeps only its name, with
// limits 8192 and 32768 that pass the limits rule. Like SaveSettings, it works on a copy and swaps
// it in only after saving.
Status App::forget(const std::string& key) {
  std::lock_guard lock(mu);
  Config next = cfg;
  for (Profile& p : next.Profiles) {
    if (!p.Account || p.APIKey != key) continue;
    Profile fresh;
    fresh.Name = p.Name;
    fresh.Account = true;
    fresh.MaxTokens = 8192;
    fresh.ContextTokens = 32768;
    p = std::move(fresh);
  }
  if (auto saved = saveConfig(next); !saved) return saved;
  cfg = std::move(next);
  refreshIdle([](const live&) { return true; });
  return {};
}

}  // namespace varnix
