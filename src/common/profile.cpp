/*
 * Provides a model server profile's behaviour and JSON form: the built-in fallback profile,
 * writing and reading the stored members, and the test of whether the base address points at the
 * AI Horde host named in the service settings. hostOf extracts the host used by that test.
 */
#include "common/profile.h"

#include "base/utf8.h"
#include "common/service_settings.h"

namespace varnix {

namespace {

// Host of an address without scheme, user info, port and path.
std::string hostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    return std::string(url.substr(1, close == std::string_view::npos ? url.size() - 1 : close - 1));
  }
  return std::string(url.substr(0, url.find(':')));
}

}  // namespace

bool Profile::horde() const {
  // An account profile is never counted as Horde, whatever its address.
  if (Account) return false;
  const std::string host = hostOf(BaseURL);
  // An address without a scheme gives an empty host, which never matches even if the configured
  // Horde host were empty.
  return !host.empty() && equalFold(host, serviceSettings().hordeHost);
}

Profile builtinProfile() {
  Profile p;
  p.Name = "Standard";
  p.BaseURL = "http://localhost:8081/v1";
  p.Model = "qwen3-coder";
  p.MaxTokens = 8192;
  p.ContextTokens = 32768;
  return p;
}

nlohmann::ordered_json profileToJson(const Profile& p) {
  nlohmann::ordered_json j;
  j["name"] = p.Name;
  j["account"] = p.Account;
  j["base_url"] = p.BaseURL;
  j["api_key"] = p.APIKey;
  j["model"] = p.Model;
  j["max_tokens"] = p.MaxTokens;
  j["context_tokens"] = p.ContextTokens;
  // Think is never written, so a request's thinking level does not reach the stored file.
  if (p.Vision) j["vision"] = true;
  return j;
}

Status profileFromJson(const json& j, Profile& p) {
  if (!j.is_object()) return fail("Profil ist kein JSON-Objekt");
  // All eight readMember calls run while the list is built, so members after a wrong-typed one are
  // still filled in. The loop then returns the first failing status in this order.
  for (auto status : {readMember(j, "name", p.Name), readMember(j, "account", p.Account),
                      readMember(j, "base_url", p.BaseURL), readMember(j, "api_key", p.APIKey),
                      readMember(j, "model", p.Model), readMember(j, "max_tokens", p.MaxTokens),
                      readMember(j, "context_tokens", p.ContextTokens), readMember(j, "vision", p.Vision)}) {
    if (!status) return status;
  }
  return {};
}

}  // namespace varnix
