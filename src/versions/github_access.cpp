#include "versions/github_access.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

#include "base/log.h"
#include "base/trim.h"
#include "common/service_settings.h"
#include "model/http_client.h"
#include "platform/data_dir.h"
#include "platform/process_path.h"
#include "platform/secret_seal.h"
#include "tools/group_run.h"

namespace varnix {

namespace {

constexpr std::chrono::seconds kWayLookLimit{30};
constexpr std::string_view kSealMark = "dpapi:";
constexpr size_t kTokenLimit = 255;

// GitHub's web address as git matches it: scheme, host and port only.
std::string webAddress() {
  const std::string web = serviceSettings().githubWeb;
  const size_t schemeEnd = web.find("://");
  if (schemeEnd == std::string::npos) return web;
  return web.substr(0, schemeEnd + 3) + urlHostPort(web);
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Empties the helpers git knows of, then names `helper` for GitHub's address
// alone: no other server that asks during this call gets the access.
std::vector<std::string> onlyForGitHub(const std::string& helper) {
  return {"-c", "credential.helper=", "-c", "credential." + webAddress() + ".helper=" + helper};
}

// A helper of the user's for GitHub's address (the most specific setting,
// the last of equals); an empty value means the list was emptied.
Result<bool> userHelper(const Context& ctx, const std::filesystem::path& folder) {
  auto found = runGit(ctx, folder.string(), kWayLookLimit, "",
                      {"config", "--get-urlmatch", "credential.helper", webAddress()});
  if (found) return !trimSpace(*found).empty();
  if (found.error().text() == kGitMissing || ctx.done()) return fail(found.error());
  // git config ends with 1 when nothing is set.
  return false;
}

// The path of a gh that is signed in for GitHub's host; empty otherwise.
std::string signedInGh(const Context& ctx) {
  const std::string gh = findProgram("gh");
  if (gh.empty()) return {};
  ProcessSpec spec;
  spec.program = gh;
  spec.args = {"auth", "status", "--hostname", urlHost(serviceSettings().githubWeb)};
  spec.env = {{"GH_PROMPT_DISABLED", "1"}, {"NO_COLOR", "1"}};
  spec.output = [](std::string_view) {};
  spec.outputWait = std::chrono::seconds(1);
  auto ended = runToEnd(ctx.withTimeout(kWayLookLimit), std::move(spec));
  if (!ended) {
    logError(LogLevel::Warn, "gh fragen, ob es angemeldet ist", ended.error());
    return {};
  }
  return !ended->killed && ended->code == 0 ? gh : std::string();
}

}  // namespace

std::string_view githubWayName(GitHubAccessWay way) {
  switch (way) {
    case GitHubAccessWay::helper:
      return "helper";
    case GitHubAccessWay::token:
      return "token";
    case GitHubAccessWay::gh:
      return "gh";
    case GitHubAccessWay::none:
      break;
  }
  return "";
}

Result<std::filesystem::path> accessFolder() {
  const std::filesystem::path data = dataDir();
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return fail(Error(fmt::format("Der Datenordner lässt sich nicht anlegen: {}", ec.message())));
  ::chmod(data.c_str(), 0700);
  return data;
}

bool plausibleToken(std::string_view token) {
  if (token.empty() || token.size() > kTokenLimit) return false;
  for (char c : token) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

Result<std::string> sealedToken(std::string_view token) {
  auto sealed = seal(token);
  if (!sealed) return fail(sealed.error());
  return std::string(kSealMark) + *sealed;
}

std::string openedToken(const gitPrefs& prefs) {
  if (!prefs.token.starts_with(kSealMark)) return {};
  auto plain = unseal(std::string_view(prefs.token).substr(kSealMark.size()));
  if (!plain) {
    logError(LogLevel::Warn, "Das gespeicherte GitHub-Token öffnen", plain.error());
    return {};
  }
  return plausibleToken(*plain) ? *plain : std::string();
}

Result<githubAccess> githubAccessNow(const Context& ctx) {
  auto folder = accessFolder();
  if (!folder) return fail(folder.error());
  auto helper = userHelper(ctx, *folder);
  if (!helper) return fail(helper.error());
  if (*helper) return githubAccess{GitHubAccessWay::helper, {}, {}};

  const gitPrefs prefs = loadGitPrefs();
  if (const std::string token = openedToken(prefs); !token.empty()) {
    // A shell function of git's own shell: printf is built in, so the token
    // stands in no process's command line.
    const std::string answer =
        "!f() { test \"$1\" = get || return 0; printf 'username=%s\\npassword=%s\\n' "
        "\"${VARNIX_GITHUB_LOGIN:-x-access-token}\" \"$VARNIX_GITHUB_TOKEN\"; }; f";
    return githubAccess{GitHubAccessWay::token,
                        onlyForGitHub(answer),
                        {{"VARNIX_GITHUB_LOGIN", prefs.login}, {"VARNIX_GITHUB_TOKEN", token}}};
  }
  if (const std::string gh = signedInGh(ctx); !gh.empty()) {
    return githubAccess{GitHubAccessWay::gh, onlyForGitHub("!" + shellQuoted(gh) + " auth git-credential"), {}};
  }
  if (ctx.done()) return fail("Git wurde abgebrochen", ErrorKind::Cancelled);
  return githubAccess{};
}

}  // namespace varnix
