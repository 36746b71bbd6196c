// GitHub without a credential helper: the way in use for the window, and a
// token the user made at GitHub, checked there and kept sealed.
#include "app/app.h"
#include "versions/git_prefs.h"
#include "versions/github_access.h"
#include "versions/github_api.h"
#include "base/trim.h"
#include "common/service_settings.h"

namespace varnix {

namespace {

// "repo" creates and fills private repositories; "workflow" lets a project's
// own GitHub workflow files go up with it.
constexpr std::string_view kTokenPagePath = "/settings/tokens/new?scopes=repo,workflow&description=varnix";

}  // namespace

nlohmann::ordered_json toJson(const GitHubSignIn& s) { return {{"way", s.Way}, {"tokenPage", s.TokenPage}}; }

Result<GitHubSignIn> App::GitHubWay() {
  auto way = githubAccessNow(life_);
  if (!way) return fail(way.error());
  return GitHubSignIn{std::string(githubWayName(way->way)), serviceSettings().githubWeb + std::string(kTokenPagePath)};
}

Result<std::string> App::GitHubToken(const std::string& raw) {
  const std::string token(trimSpace(raw));
  if (!plausibleToken(token)) {
    return fail("Das sieht nicht nach einem Token von GitHub aus. Kopier es noch einmal ganz, ohne Leerzeichen.");
  }
  auto user = githubCall(life_, "GET", "/user", token, std::nullopt);
  if (!user && githubStatus(user.error()) == 401) {
    return fail("GitHub kennt dieses Token nicht. Prüf, ob du es ganz kopiert hast und ob es noch gilt.");
  }
  if (!user) return fail(user.error());
  const std::string login = memberString(*user, "login").value_or("");
  if (login.empty()) return fail("GitHub hat keinen Namen geliefert.");
  auto sealed = sealedToken(token);
  if (!sealed) return fail(sealed.error());
  auto stored = changeGitPrefs([&](gitPrefs& p) {
    p.login = login;
    p.id = memberInt(*user, "id").value_or(0);
    p.token = *sealed;
  });
  if (!stored) return fail(stored.error());
  return login;
}

}  // namespace varnix
