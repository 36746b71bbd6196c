// GitHub on a machine without a credential helper: the GitHub program "gh"
// when it is signed in (a script on the search path speaking its credential
// protocol), else a token the user gives, checked at a fake REST API and
// handed to a real git server on loopback only through a helper of this call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "versions/git_prefs.h"
#include "app_rig.h"
#include "git_fixture.h"
#include "github_fakes.h"
#include "services_at.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWaysToken = "ghp_waystoken000000000000000000000000000";
constexpr std::string_view kWaysTokenPage = "/settings/tokens/new?scopes=repo,workflow&description=varnix";

struct WaysRig {
  GitSandbox sandbox;
  TempDir bin;
  TempDir served;
  fs::path ghLog = bin / "gh.log";
  ScopedEnv path{"PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str()};
  ServicesAt services;
  AppRig rig;
  FakeGitHub api{"anna", 4711};
  GitHttpServer server{served.path(), "anna", std::string(kWaysToken)};

  WaysRig() {
    serviceSettings().githubAPI = api.address();
    serviceSettings().githubWeb = server.address();
  }

  // A gh on the search path; `status` is what "gh auth status" ends with, and
  // "gh auth git-credential get" answers `password`.
  void gh(int status, std::string_view password = kWaysToken) {
    writeProgram(bin / "gh", "#!/bin/sh\n"
                             "echo \"$*\" >> '" + ghLog.string() + "'\n"
                             "if [ \"$1 $2\" = 'auth status' ]; then exit " + std::to_string(status) + "; fi\n"
                             "if [ \"$1 $2 $3\" = 'auth git-credential get' ]; then\n"
                             "  while IFS= read -r line && [ -n \"$line\" ]; do\n"
                             "    echo \"  $line\" >> '" + ghLog.string() + "'\n"
                             "  done\n"
                             "  echo username=anna; echo password=" + std::string(password) + "\n"
                             "fi\n");
  }
  std::string ghCalls() { return fs::exists(ghLog) ? readFile(ghLog) : ""; }

  Result<nlohmann::ordered_json> call(std::string_view method, json args = json::array()) {
    return rig.call(method, std::move(args));
  }
  std::string err(std::string_view method, json args = json::array()) {
    auto r = call(method, std::move(args));
    EXPECT_FALSE(r) << method << " succeeded";
    return r ? "" : r.error().text();
  }
  std::string way() {
    auto w = call("GitHubWay");
    EXPECT_TRUE(w) << (w ? "" : w.error().text());
    return w ? (*w)["way"].get<std::string>() : "?";
  }
  // A project with one version and an empty repository for it on the server.
  std::string project() {
    const std::string sid = rig.openProject();
    writeText(rig.project / "index.html", "Hallo\n");
    EXPECT_TRUE(call("GitSetup", json::array({sid})));
    gitOk(served.path(), {"init", "-q", "--bare", "anna/seite.git"});
    return sid;
  }
};

TEST(GitHubWays, EachWayIsNamedAsItIsFound) {
  struct Case {
    std::string name;
    // Lines of the user's git settings; "@web" stands for GitHub's address.
    std::string settings;
    bool token;
    // What "gh auth status" ends with; -1: no gh.
    int gh;
    std::string way;
  };
  const std::vector<Case> cases = {
      {"nothing: the window asks for a token", "", false, -1, ""},
      {"gh not signed in", "", false, 1, ""},
      {"gh signed in", "", false, 0, "gh"},
      {"a token given outranks gh", "", true, 0, "token"},
      {"the user's helper outranks both", "[credential]\n\thelper = store\n", true, 0, "helper"},
      {"a helper for GitHub's address", "[credential \"@web\"]\n\thelper = store\n", false, 1, "helper"},
      {"a helper only for another server", "[credential \"https://anderswo.example\"]\n\thelper = store\n", false, 1,
       ""},
      {"the helper list emptied again", "[credential]\n\thelper = store\n\thelper =\n", false, 1, ""},
  };
  for (const Case& c : cases) {
    WaysRig w;
    std::string settings = c.settings;
    if (const size_t at = settings.find("@web"); at != std::string::npos) settings.replace(at, 4, w.server.address());
    w.sandbox.userConfig(settings);
    if (c.gh >= 0) w.gh(c.gh);
    if (c.token) {
      ASSERT_TRUE(w.call("GitHubToken", json::array({std::string(kWaysToken)}))) << c.name;
    }
    auto got = w.call("GitHubWay");
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ((*got)["way"], c.way) << c.name;
    EXPECT_EQ((*got)["tokenPage"], w.server.address() + std::string(kWaysTokenPage)) << c.name;
  }
}

TEST(GitHubWays, WithoutAnyWayTheSignInSaysWhatToDo) {
  WaysRig w;
  w.gh(1);
  EXPECT_EQ(w.err("GitHubLogin"),
            "Git hat hier keinen Anmeldehelfer für GitHub, und das Programm gh ist nicht angemeldet. Trag im Reiter "
            "„Versionen“ ein Zugangs-Token von GitHub ein.");
  EXPECT_TRUE(w.api.calls().empty());
}

TEST(GitHubWays, ASignedInGhSignsInUploadsAndStaysSignedIn) {
  WaysRig w;
  w.gh(0);
  auto login = w.call("GitHubLogin");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(*login, "anna");
  ASSERT_EQ(w.api.calls().size(), 1u);
  EXPECT_EQ(w.api.calls()[0].authorization, "Bearer " + std::string(kWaysToken));
  const std::string host = w.server.address().substr(7);
  EXPECT_NE(w.ghCalls().find("auth git-credential get\n  protocol=http\n  host=" + host + "\n"), std::string::npos)
      << w.ghCalls();

  const std::string sid = w.project();
  ASSERT_TRUE(w.call("GitHubCreate", json::array({sid, "seite", false})));
  auto pushed = w.call("GitPush", json::array({sid, true}));
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(gitOk(w.served / "anna/seite.git", {"rev-parse", "main"}),
            gitOk(w.rig.project.path(), {"rev-parse", "HEAD"}));

  ASSERT_TRUE(w.call("GitHubLogout"));
  EXPECT_EQ(loadGitPrefs().login, "");
  EXPECT_EQ(w.ghCalls().find("erase"), std::string::npos) << "gh stays signed in for the user's other work";
}

TEST(GitHubToken, OnlyATokenGitHubKnowsIsKept) {
  WaysRig w;
  const std::string plausible =
      "Das sieht nicht nach einem Token von GitHub aus. Kopier es noch einmal ganz, ohne Leerzeichen.";
  const std::vector<std::string> implausible = {"",           "   ",       "ghp_ab cd", "ghp_ab\npassword=x",
                                                "ghp_\xc3\xa4", std::string(300, 'a')};
  for (const std::string& bad : implausible) {
    EXPECT_EQ(w.err("GitHubToken", json::array({bad})), plausible) << bad;
  }
  EXPECT_TRUE(w.api.calls().empty()) << "nothing implausible goes to GitHub";

  w.api.scriptUser({401, R"({"message":"Bad credentials"})"});
  EXPECT_EQ(w.err("GitHubToken", json::array({"ghp_falsch"})),
            "GitHub kennt dieses Token nicht. Prüf, ob du es ganz kopiert hast und ob es noch gilt.");
  w.api.scriptUser({200, R"({"id":1})"});
  EXPECT_EQ(w.err("GitHubToken", json::array({"ghp_ohnename"})), "GitHub hat keinen Namen geliefert.");
  EXPECT_EQ(loadGitPrefs().token, "");
  EXPECT_EQ(w.way(), "");

  auto login = w.call("GitHubToken", json::array({" " + std::string(kWaysToken) + "\n"}));
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(*login, "anna");
  EXPECT_EQ(w.api.calls().back().authorization, "Bearer " + std::string(kWaysToken));
  const std::string stored = readFile(w.rig.data / "varnix" / "git.json");
  EXPECT_EQ(stored.find(kWaysToken), std::string::npos) << "sealed, never plain: " << stored;
  EXPECT_TRUE(loadGitPrefs().token.starts_with("dpapi:"));
  EXPECT_EQ(loadGitPrefs().login, "anna");
  EXPECT_EQ(loadGitPrefs().id, 4711);
  EXPECT_EQ(w.way(), "token");

  ASSERT_TRUE(w.call("GitHubLogout"));
  EXPECT_EQ(loadGitPrefs().token, "");
  EXPECT_EQ(loadGitPrefs().login, "");
  EXPECT_EQ(w.way(), "");
}

TEST(GitHubToken, GitGetsItForGitHubsAddressAlone) {
  WaysRig w;
  ASSERT_TRUE(w.call("GitHubToken", json::array({std::string(kWaysToken)})));
  const std::string sid = w.project();
  ASSERT_TRUE(w.call("GitHubCreate", json::array({sid, "seite", false})));
  ASSERT_EQ(w.api.calls().back().authorization, "Bearer " + std::string(kWaysToken));

  auto pushed = w.call("GitPush", json::array({sid, true}));
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(gitOk(w.served / "anna/seite.git", {"rev-parse", "main"}),
            gitOk(w.rig.project.path(), {"rev-parse", "HEAD"}));
  auto pulled = w.call("GitPull", json::array({sid}));
  ASSERT_TRUE(pulled) << pulled.error().text();
  EXPECT_EQ((*pulled)["note"], "Du hast schon den neuesten Stand.");
  for (const fs::path& settings : {w.rig.project / ".git" / "config", w.sandbox.config}) {
    const std::string text = readFile(settings);
    EXPECT_EQ(text.find(kWaysToken), std::string::npos) << settings;
    EXPECT_EQ(text.find("helper"), std::string::npos) << settings;
  }

  // Another server that asks for the same access gets nothing.
  TempDir elsewhere;
  GitHttpServer other{elsewhere.path(), "anna", std::string(kWaysToken)};
  gitOk(elsewhere.path(), {"init", "-q", "--bare", "anna/seite.git"});
  gitOk(w.rig.project.path(), {"remote", "set-url", "origin", other.address() + "/anna/seite.git"});
  EXPECT_EQ(w.err("GitPush", json::array({sid, true})),
            "Du bist nicht angemeldet. Verbinde zuerst dein GitHub-Konto.");
  EXPECT_EQ(gitOk(elsewhere / "anna/seite.git", {"rev-list", "--all"}), "");
}

}  // namespace
}  // namespace varnix::testing
