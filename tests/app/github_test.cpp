// The GitHub connection against a fake REST API, a real git server over
// HTTP on loopback and credential helper programs.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "versions/git_prefs.h"
#include "versions/git_repo.h"
#include "app_rig.h"
#include "git_fixture.h"
#include "github_fakes.h"
#include "services_at.h"
#include "support/git_plants.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken = "gho_testtoken0000000000000000000000000000";

struct GitHubRig {
  GitSandbox sandbox;
  TempDir helperDir;
  TempDir served;
  ServicesAt services;
  AppRig rig;
  FakeGitHub api{"anna", 4711};
  GitHttpServer server{served.path(), "anna", std::string(kToken)};
  std::filesystem::path log = helperDir / "aufrufe.log";

  GitHubRig() {
    serviceSettings().githubAPI = api.address();
    serviceSettings().githubWeb = server.address();
    useHelper("#!/bin/sh\n"
              "echo \"== $1\" >> '" + log.string() + "'\n"
              "cat >> '" + log.string() + "'\n"
              "if [ \"$1\" = get ]; then echo username=anna; echo password=" + std::string(kToken) + "; fi\n");
  }

  // The credential helper git asks, replacing the one before.
  void useHelper(const std::string& script) {
    static int n = 0;
    const auto path = helperDir / ("helfer" + std::to_string(++n));
    writeProgram(path, script);
    sandbox.userConfig("[credential]\n\thelper =\n\thelper = " + path.string() + "\n");
  }
  std::string helperLog() { return std::filesystem::exists(log) ? readFile(log) : ""; }
  std::string hostLine() { return "host=" + server.address().substr(7) + "\n"; }

  Result<nlohmann::ordered_json> call(std::string_view method, json args = json::array()) {
    return rig.call(method, std::move(args));
  }
  std::string err(std::string_view method, json args = json::array()) {
    auto r = call(method, std::move(args));
    EXPECT_FALSE(r) << method << " succeeded";
    return r ? "" : r.error().text();
  }
};

// A project with one version, its session open.
struct Project {
  GitHubRig& g;
  std::string sid;
  std::filesystem::path folder = g.rig.project.path();
  explicit Project(GitHubRig& rig) : g(rig) {
    sid = g.rig.openProject();
    writeText(folder / "index.html", "Hallo\n");
    EXPECT_TRUE(g.call("GitSetup", json::array({sid})));
  }
};

TEST(GitHubSignIn, AsksTheHelperCallsGitHubAndKeepsTheAccount) {
  GitHubRig g;
  auto login = g.call("GitHubLogin");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(*login, "anna");
  EXPECT_EQ(loadGitPrefs().login, "anna");
  EXPECT_EQ(loadGitPrefs().id, 4711);

  const auto calls = g.api.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].authorization, "Bearer " + std::string(kToken));
  EXPECT_EQ(calls[0].accept, "application/vnd.github+json");
  EXPECT_EQ(calls[0].apiVersion, "2022-11-28");
  EXPECT_EQ(calls[0].userAgent, "varnix");
  EXPECT_EQ(g.helperLog(), "== get\nprotocol=http\n" + g.hostLine() + "== store\nprotocol=http\n" + g.hostLine() +
                               "username=anna\npassword=" + std::string(kToken) + "\n");
  const std::string prefs = readFile(g.rig.data / "varnix" / "git.json");
  EXPECT_EQ(prefs.find(std::string(kToken)), std::string::npos) << "the token is never stored";
}

TEST(GitHubSignIn, RejectedAccessIsDroppedAndAskedForOnce) {
  GitHubRig g;
  g.api.scriptUser({401, R"({"message":"Bad credentials"})"});
  ASSERT_TRUE(g.call("GitHubLogin"));
  const std::string log = g.helperLog();
  std::vector<std::string> actions;
  for (size_t at = log.find("== "); at != std::string::npos; at = log.find("== ", at + 1)) {
    actions.push_back(log.substr(at + 3, log.find('\n', at) - at - 3));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"get", "erase", "get", "store"}));
  EXPECT_EQ(g.api.calls().size(), 2u);

  g.api.scriptUser({401, R"({"message":"Bad credentials\nmehr"})"});
  g.api.scriptUser({401, R"({"message":"Bad credentials"})"});
  EXPECT_EQ(g.err("GitHubLogin"), "GitHub meldet Fehler 401: Bad credentials");

  g.api.scriptUser({200, R"({"id":1})"});
  EXPECT_EQ(g.err("GitHubLogin"), "GitHub hat keinen Namen geliefert.");
  g.api.scriptUser({200, R"({"login":")" + std::string(1100000, 'a') + R"("})"});
  EXPECT_FALSE(g.call("GitHubLogin")) << "an answer beyond 1 MiB is not taken";
  g.api.scriptUser({500, "kein JSON"});
  EXPECT_EQ(g.err("GitHubLogin"), "GitHub meldet Fehler 500: ");
}

TEST(GitHubSignIn, UnreachableApiAndFailingHelper) {
  GitHubRig g;
  serviceSettings().githubAPI = "http://127.0.0.1:9";
  EXPECT_EQ(g.err("GitHubLogin"), "GitHub ist gerade nicht erreichbar.");
  g.useHelper("#!/bin/sh\nexit 1\n");
  EXPECT_EQ(g.err("GitHubLogin"), "Die Anmeldung bei GitHub wurde abgebrochen oder hat nicht geklappt.");
  EXPECT_EQ(loadGitPrefs().login, "");
}

TEST(GitHubSignIn, OneAtATimeAndCancelled) {
  GitHubRig g;
  const auto started = g.helperDir / "gestartet";
  g.useHelper("#!/bin/sh\ntouch '" + started.string() + "'\nexec sleep 600\n");
  auto first = std::async(std::launch::async, [&] { return g.call("GitHubLogin"); });
  for (int i = 0; i < 400 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(std::filesystem::exists(started)) << "the helper never ran";

  EXPECT_EQ(g.err("GitHubLogin"), "Die Anmeldung läuft schon. Schau in deinen Browser.");
  ASSERT_TRUE(g.call("GitHubCancel"));
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "cancel ends the sign-in";
  const auto result = first.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Abgebrochen.");

  // The slot is free again.
  g.useHelper("#!/bin/sh\nexit 1\n");
  EXPECT_EQ(g.err("GitHubLogin"), "Die Anmeldung bei GitHub wurde abgebrochen oder hat nicht geklappt.");
}

TEST(GitHubSignIn, LogoutForgetsTheAccessButNotTheAutomaticFolders) {
  GitHubRig g;
  ASSERT_TRUE(g.call("GitHubLogin"));
  ASSERT_TRUE(changeGitPrefs([](gitPrefs& p) { p.autoFolders.push_back("/projekt"); }));
  std::filesystem::remove(g.log);
  ASSERT_TRUE(g.call("GitHubLogout"));
  EXPECT_EQ(g.helperLog(), "== erase\nprotocol=http\n" + g.hostLine() + "username=anna\n");
  const gitPrefs prefs = loadGitPrefs();
  EXPECT_EQ(prefs.login, "");
  EXPECT_EQ(prefs.id, 0);
  EXPECT_EQ(prefs.autoFolders, std::vector<std::string>{"/projekt"});
}

TEST(GitHubCreate, NameRulesAndRefusals) {
  GitHubRig g;
  Project p(g);
  const std::string rule = "Im Namen gehen nur Buchstaben ohne Umlaute, Zahlen, Punkt, Binde- und Unterstrich.";
  for (const std::string& name : {std::string("mein projekt"), std::string("..."), std::string("übung"),
                                  std::string(""), std::string(101, 'a'), std::string("a/b")}) {
    EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, name, false})), rule) << name;
  }
  EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, "seite", false})), "Verbinde zuerst dein GitHub-Konto.");
  ASSERT_TRUE(g.call("GitHubLogin"));

  g.api.scriptCreate({422, R"({"message":"Repository creation failed."})"});
  EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, "seite", false})),
            "Das hat GitHub abgelehnt. Wahrscheinlich gibt es in deinem Konto schon ein Repository mit diesem Namen.");
  g.api.scriptCreate({401, R"({"message":"Bad credentials"})"});
  EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, "seite", false})),
            "Deine Anmeldung bei GitHub ist abgelaufen. Verbinde dein Konto neu.");
  g.api.scriptCreate({201, R"({"full_name":"anna/seite/extra"})"});
  EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, "seite", false})), "GitHub hat unerwartet geantwortet.");
  EXPECT_EQ(gitOk(p.folder, {"remote"}), "") << "no target after a refusal";

  auto made = g.call("GitHubCreate", json::array({p.sid, " seite.v2 ", true}));
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)["remote"], g.server.address().substr(7) + "/anna/seite.v2");
  EXPECT_EQ(gitOk(p.folder, {"config", "remote.origin.url"}),
            "http://anna@" + g.server.address().substr(7) + "/anna/seite.v2.git\n");
  EXPECT_EQ(json::parse(g.api.calls().back().body), json::parse(R"({"name":"seite.v2","private":false})"));
  EXPECT_EQ(g.err("GitHubCreate", json::array({p.sid, "noch-eins", false})), "Dieses Projekt ist schon verbunden.");

  const auto off = g.call("GitDisconnect", json::array({p.sid}));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["remote"], "");
  EXPECT_EQ(gitOk(p.folder, {"remote"}), "");
}

TEST(GitHubPush, SecretsStopTheUploadUntilConfirmed) {
  GitHubRig g;
  Project p(g);
  ASSERT_TRUE(g.call("GitHubLogin"));
  gitOk(g.served.path(), {"init", "-q", "--bare", "anna/seite.git"});
  ASSERT_TRUE(g.call("GitHubCreate", json::array({p.sid, "seite", false})));

  // Forced past the ignore file, as a careless user would.
  writeText(p.folder / ".env", "PASSWORT=geheim\n");
  writeText(p.folder / ".env.example", "PASSWORT=\n");
  writeText(p.folder / "schluessel.txt", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  gitOk(p.folder, {"add", "-f", ".env", ".env.example", "schluessel.txt"});
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "mit Geheimnissen"})));

  auto held = g.call("GitPush", json::array({p.sid, false}));
  ASSERT_TRUE(held) << held.error().text();
  const std::string saved = gitOk(p.folder, {"rev-parse", "--short=7", "HEAD"}).substr(0, 7);
  EXPECT_EQ((*held)["secrets"], nlohmann::ordered_json({".env (Version " + saved + " „mit Geheimnissen“)",
                                                        "schluessel.txt (Version " + saved + " „mit Geheimnissen“)"}));
  EXPECT_EQ((*held)["info"]["ahead"], 2);
  EXPECT_EQ(gitOk(g.served / "anna/seite.git", {"rev-list", "--all"}), "") << "nothing went up";

  auto pushed = g.call("GitPush", json::array({p.sid, true}));
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_FALSE(pushed->contains("secrets"));
  EXPECT_EQ((*pushed)["info"]["ahead"], 0);
  EXPECT_FALSE((*pushed)["info"]["versions"][0]["local"]);
  EXPECT_EQ(gitOk(g.served / "anna/seite.git", {"rev-parse", "main"}), gitOk(p.folder, {"rev-parse", "HEAD"}));

  writeText(p.folder / "index.html", "neu\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "neu"})));
  auto info = g.call("Git", json::array({p.sid}));
  EXPECT_EQ((*info)["ahead"], 1);
  EXPECT_TRUE((*info)["versions"][0]["local"]);
  EXPECT_FALSE((*info)["versions"][1]["local"]);
}

TEST(GitHubPush, HelpersAndPromptsTheRepositoryNamesAreNeverAsked) {
  struct Case {
    std::string name;
    // From the planted programs and the server's address.
    std::function<std::string(const GitPlants&, const std::string&)> settings;
  };
  const std::vector<Case> cases = {
      {"credential helper",
       [](const GitPlants& k, const std::string&) {
         return "[credential]\n\thelper = " + k.program("helper", "exit 0") + "\n";
       }},
      {"helper for the address",
       [](const GitPlants& k, const std::string& address) {
         return "[credential \"" + address + "\"]\n\thelper = " + k.program("address helper", "exit 0") + "\n";
       }},
      {"askpass after emptying the helpers",
       [](const GitPlants& k, const std::string&) {
         return "[credential]\n\thelper =\n[core]\n\taskPass = " + k.program("askpass", "echo falsch") + "\n";
       }},
  };
  for (const Case& c : cases) {
    GitHubRig g;
    Project p(g);
    TempDir kit;
    GitPlants plants(kit.path());
    ASSERT_TRUE(g.call("GitHubLogin"));
    gitOk(g.served.path(), {"init", "-q", "--bare", "anna/seite.git"});
    ASSERT_TRUE(g.call("GitHubCreate", json::array({p.sid, "seite", false})));
    GitPlants::config(p.folder, c.settings(plants, g.server.address()));

    auto pushed = g.call("GitPush", json::array({p.sid, true}));
    EXPECT_TRUE(pushed) << c.name << ": " << (pushed ? "" : pushed.error().text());
    EXPECT_TRUE(g.call("GitPull", json::array({p.sid}))) << c.name;
    EXPECT_EQ(plants.ran(), "") << c.name;
    EXPECT_NE(g.helperLog().find("== get"), std::string::npos) << c.name << ": the user's helper still answers";
  }
}

TEST(GitHubPush, WithoutVersionBranchOrAccess) {
  GitHubRig g;
  const std::string sid = g.rig.openProject();
  const auto folder = g.rig.project.path();
  gitOk(folder, {"init", "-q"});
  EXPECT_EQ(g.err("GitPush", json::array({sid, true})), "Speichere zuerst eine Version.");

  writeText(folder / "a.txt", "a\n");
  ASSERT_TRUE(g.call("GitSave", json::array({sid, "eins"})));
  gitOk(folder, {"checkout", "-q", "--detach"});
  EXPECT_EQ(g.err("GitPush", json::array({sid, true})),
            "Gerade ist kein Branch ausgewählt. Bitte die KI im Chat, auf den Branch main zu wechseln.");
  EXPECT_EQ(g.err("GitPull", json::array({sid})),
            "Gerade ist kein Branch ausgewählt. Bitte die KI im Chat, auf den Branch main zu wechseln.");
  gitOk(folder, {"checkout", "-q", "main"});

  // A target that wants a login nobody gave.
  gitOk(g.served.path(), {"init", "-q", "--bare", "anna/x.git"});
  gitOk(folder, {"remote", "add", "origin", g.server.address() + "/anna/x.git"});
  g.useHelper("#!/bin/sh\nexit 0\n");
  EXPECT_EQ(g.err("GitPush", json::array({sid, true})), "Du bist nicht angemeldet. Verbinde zuerst dein GitHub-Konto.");
  g.useHelper("#!/bin/sh\n[ \"$1\" = get ] && echo username=anna && echo password=falsch\nexit 0\n");
  EXPECT_EQ(g.err("GitPush", json::array({sid, true})),
            "Die Anmeldung bei GitHub hat nicht geklappt. Verbinde dein Konto neu.");
}

TEST(GitHubPush, SecretSearchFindsNamesAndContents) {
  GitSandbox sandbox;
  TempDir top;
  initRepo(top.path());
  struct Case {
    std::string path;
    std::string content;
    bool reported;
  };
  const std::vector<Case> cases = {
      {".env", "A=1\n", true},
      {"conf/.env.local", "A=1\n", true},
      {".env.example", "A=\n", false},
      {"config/.ENV.sample", "A=\n", false},
      {"keys/id_ed25519", "x\n", true},
      {"certs/server.PEM", "x\n", true},
      {"certs/server.pem.beispiel", "x\n", false},
      {"daten/tresor.kdbx", "x\n", true},
      {"credentials.json", "{}\n", true},
      {"src/rsa.txt", "-----BEGIN RSA PRIVATE KEY-----\n", true},
      {"src/gh.js", "const t = 'ghp_" + std::string(36, 'A') + "';\n", true},
      {"src/fine.js", "github_pat_" + std::string(40, 'b') + "\n", true},
      {"src/aws.py", "key = 'AKIAIOSFODNN7EXAMPLE'\n", true},
      {"src/ai.ts", "sk-proj-" + std::string(40, 'x') + "\n", true},
      {"src/slack.rb", "xoxb-" + std::string(24, '1') + "\n", true},
      {"src/maps.html", "AIza" + std::string(35, 'k') + "\n", true},
      {"src/hosted.txt", "vx-" + std::string(24, 'q') + "\n", true},
      {"src/kurz.js", "ghp_abc sk-kurz AKIA123\n", false},
      {"src/public.txt", "-----BEGIN PUBLIC KEY-----\n", false},
      // Past the first megabyte that is searched at once.
      {"src/gross.txt", std::string((1 << 20) + 100000, 'x') + " ghp_" + std::string(36, 'A') + "\n", true},
      // Binary, as git grep -I sees it.
      {"bilder/bild.bin", std::string("\x89PNG\0\0", 6) + "ghp_" + std::string(36, 'A'), false},
  };
  for (const Case& c : cases) writeText(top / c.path, c.content);
  commitAll(top.path(), "alles");
  auto found = repo(Context(), (top / "src").string()).secrets();
  ASSERT_TRUE(found) << found.error().text();
  std::set<std::string> got;
  for (const std::string& entry : *found) got.insert(entry.substr(0, entry.find(" (Version ")));
  for (const Case& c : cases) EXPECT_EQ(got.contains(c.path), c.reported) << c.path;
  EXPECT_EQ(got.size(), found->size()) << "each path once";

  for (int i = 0; i < 30; ++i) writeText(top / ("viele/.env." + std::to_string(i)), "A=1\n");
  commitAll(top.path(), "viele");
  EXPECT_EQ(repo(Context(), top.path().string()).secrets()->size(), 20u);
}

TEST(GitHubPush, AKeyDeletedInALaterVersionStillStopsTheUpload) {
  GitHubRig g;
  Project p(g);
  TempDir remote;
  gitOk(remote.path(), {"init", "-q", "--bare"});
  gitOk(p.folder, {"remote", "add", "origin", "file://" + remote.path().string()});

  writeText(p.folder / "keys" / "deploy", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  writeText(p.folder / "config.js", "token = 'ghp_" + std::string(36, 'A') + "'\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "Zugang"})));
  const std::string added = gitOk(p.folder, {"rev-parse", "HEAD"}).substr(0, 7);
  std::filesystem::remove_all(p.folder / "keys");
  writeText(p.folder / "config.js", "token = process.env.TOKEN\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "aufgeräumt"})));

  auto held = g.call("GitPush", json::array({p.sid, false}));
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ((*held)["secrets"], nlohmann::ordered_json({"config.js (Version " + added + " „Zugang“)",
                                                        "keys/deploy (Version " + added + " „Zugang“)"}));
  EXPECT_EQ(gitOk(remote.path(), {"rev-list", "--all"}), "") << "nothing went up";

  ASSERT_TRUE(g.call("GitPush", json::array({p.sid, true})));
  // Only what origin lacks is searched: the versions it has went up with the user's yes.
  writeText(p.folder / "index.html", "neu\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "neu"})));
  auto clean = g.call("GitPush", json::array({p.sid, false}));
  ASSERT_TRUE(clean) << clean.error().text();
  EXPECT_FALSE(clean->contains("secrets"));
  EXPECT_EQ(gitOk(remote.path(), {"rev-parse", "main"}), gitOk(p.folder, {"rev-parse", "HEAD"}));
}

TEST(GitHubPush, SecretSearchReadsUpToItsLimit) {
  GitSandbox sandbox;
  TempDir top;
  initRepo(top.path());
  writeText(top / "a.txt", std::string(1000, 'a') + "\n");
  writeText(top / "b.txt", "sk-" + std::string(40, 'x') + "\n");
  commitAll(top.path(), "zwei Dateien");
  const std::string hash = gitOk(top.path(), {"rev-parse", "HEAD"}).substr(0, 7);
  struct Case {
    size_t limit;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {500, {"(Nicht alles durchsucht: Die Versionen sind zu groß, um sie vor dem Hochladen ganz zu prüfen.)"}},
      {1001, {"(Nicht alles durchsucht: Die Versionen sind zu groß, um sie vor dem Hochladen ganz zu prüfen.)"}},
      {1045, {"b.txt (Version " + hash + " „zwei Dateien“)"}},
  };
  for (const Case& c : cases) {
    auto found = repo(Context(), top.path().string()).secrets(c.limit);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, c.found) << c.limit;
  }
}

TEST(GitHubPull, DownloadsAndRollsBackConflicts) {
  GitHubRig g;
  Project p(g);
  TempDir remote;
  gitOk(remote.path(), {"init", "-q", "--bare"});
  gitOk(p.folder, {"remote", "add", "origin", "file://" + remote.path().string()});
  EXPECT_EQ(g.err("GitPull", json::array({p.sid})), "Dort liegt noch nichts.");
  gitOk(p.folder, {"push", "-q", "-u", "origin", "main"});

  auto same = g.call("GitPull", json::array({p.sid}));
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ((*same)["note"], "Du hast schon den neuesten Stand.");

  TempDir other;
  gitOk(other.path(), {"clone", "-q", "file://" + remote.path().string(), "."});
  gitOk(other.path(), {"config", "user.name", "Ben"});
  gitOk(other.path(), {"config", "user.email", "ben@example.org"});
  writeText(other / "neu.txt", "von dort\n");
  commitAll(other.path(), "dort neu");
  gitOk(other.path(), {"push", "-q", "origin", "main"});

  writeText(p.folder / "index.html", "ungesichert\n");
  EXPECT_EQ(g.err("GitPull", json::array({p.sid})),
            "Speichere zuerst deine Änderungen als Version, dann geht nichts verloren.");
  writeText(p.folder / "index.html", "Hallo\n");

  auto fresh = g.call("GitPull", json::array({p.sid}));
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ((*fresh)["note"], "Die neuen Versionen sind da.");
  EXPECT_EQ(readFile(p.folder / "neu.txt"), "von dort\n");
  EXPECT_TRUE(g.rig.shell->waitFor("file", [&](const SentEvent& e) { return e.payload["sid"] == p.sid; }));

  // Both sides change the same line.
  writeText(other / "index.html", "dort\n");
  commitAll(other.path(), "dort geändert");
  gitOk(other.path(), {"push", "-q", "origin", "main"});
  writeText(p.folder / "index.html", "hier\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "hier geändert"})));
  const auto files = snapshot(p.folder);
  const std::string head = gitOk(p.folder, {"rev-parse", "HEAD"});
  EXPECT_EQ(g.err("GitPull", json::array({p.sid})),
            "Hier und auf GitHub wurden dieselben Stellen geändert. Es wurde nichts verändert. Bitte die KI im Chat: "
            "„Hol die Änderungen von GitHub und löse die Konflikte.“");
  EXPECT_EQ(snapshot(p.folder), files);
  EXPECT_EQ(gitOk(p.folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(gitOk(p.folder, {"status", "--porcelain"}), "");
  EXPECT_FALSE(std::filesystem::exists(p.folder / ".git" / "MERGE_HEAD"));

  // Upload refused while there is something newer there.
  EXPECT_EQ(g.err("GitPush", json::array({p.sid, true})),
            "Dort gibt es neuere Versionen. Hol sie zuerst mit „Herunterladen“.");
}

// git names each merged file before the conflicts, far more than its
// message keeps: the roll-back goes by the repository's state.
TEST(GitHubPull, ConflictAfterManyMergedFilesIsRolledBack) {
  GitHubRig g;
  Project p(g);
  TempDir remote;
  gitOk(remote.path(), {"init", "-q", "--bare", "-b", "main"});
  const auto name = [](int i) { return "ein-recht-langer-ordnername/datei-mit-langem-namen-" + std::to_string(100 + i) + ".txt"; };
  for (int i = 0; i < 100; ++i) writeText(p.folder / name(i), "oben\n1\n2\n3\n4\n5\nunten\n");
  writeText(p.folder / "zuletzt.txt", "gemeinsam\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "Grundstand"})));
  gitOk(p.folder, {"remote", "add", "origin", "file://" + remote.path().string()});
  gitOk(p.folder, {"push", "-q", "-u", "origin", "main"});

  TempDir other;
  gitOk(other.path(), {"clone", "-q", "file://" + remote.path().string(), "."});
  gitOk(other.path(), {"config", "user.name", "Ben"});
  gitOk(other.path(), {"config", "user.email", "ben@example.org"});
  for (int i = 0; i < 100; ++i) writeText(other / name(i), "OBEN dort\n1\n2\n3\n4\n5\nunten\n");
  writeText(other / "zuletzt.txt", "dort\n");
  commitAll(other.path(), "dort");
  gitOk(other.path(), {"push", "-q", "origin", "main"});

  for (int i = 0; i < 100; ++i) writeText(p.folder / name(i), "oben\n1\n2\n3\n4\n5\nUNTEN hier\n");
  writeText(p.folder / "zuletzt.txt", "hier\n");
  ASSERT_TRUE(g.call("GitSave", json::array({p.sid, "hier"})));
  const auto files = snapshot(p.folder);
  const std::string head = gitOk(p.folder, {"rev-parse", "HEAD"});

  EXPECT_EQ(g.err("GitPull", json::array({p.sid})),
            "Hier und auf GitHub wurden dieselben Stellen geändert. Es wurde nichts verändert. Bitte die KI im Chat: "
            "„Hol die Änderungen von GitHub und löse die Konflikte.“");
  EXPECT_FALSE(std::filesystem::exists(p.folder / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(gitOk(p.folder, {"status", "--porcelain"}), "");
  EXPECT_EQ(gitOk(p.folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(snapshot(p.folder), files);

  writeText(p.folder / "zuletzt.txt", "weiter\n");
  auto saved = g.call("GitSave", json::array({p.sid, "danach"}));
  EXPECT_TRUE(saved) << "later saves work: " << saved.error().text();
}

// An upload that hangs holds only its own folder, and ends with the backend.
TEST(GitHubPush, AHangingUploadHoldsOnlyItsFolderAndEndsWithTheBackend) {
  GitHubRig g;
  Project a(g);
  // Before the server, so that its end lets a hanging call go before they are waited for.
  std::future<Result<nlohmann::ordered_json>> pushing, listing, saving;
  SilentServer silent;
  gitOk(a.folder, {"remote", "add", "origin", silent.address() + "/haengt.git"});

  TempDir otherFolder;
  writeText(otherFolder / "b.txt", "b\n");
  g.rig.shell->folderChoice = otherFolder.path().string();
  auto b = g.call("PickFolder");
  ASSERT_TRUE(b);
  const std::string sidB = (*b)["sessionId"];
  ASSERT_TRUE(g.call("GitSetup", json::array({sidB})));

  pushing = std::async(std::launch::async, [&] { return g.call("GitPush", json::array({a.sid, true})); });
  ASSERT_TRUE(silent.waitForRequest(20s)) << "the upload never reached the remote";

  listing = std::async(std::launch::async, [&] { return g.call("Git", json::array({sidB})); });
  ASSERT_EQ(listing.wait_for(20s), std::future_status::ready) << "the other folder waits for the upload";
  EXPECT_TRUE(listing.get());
  writeText(otherFolder / "b.txt", "neu\n");
  saving = std::async(std::launch::async, [&] { return g.call("GitSave", json::array({sidB, "daneben"})); });
  ASSERT_EQ(saving.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(saving.get());

  const auto before = std::chrono::steady_clock::now();
  g.rig.app->shutdown();
  ASSERT_EQ(pushing.wait_for(20s), std::future_status::ready) << "the upload outlives the backend";
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  const auto pushed = pushing.get();
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().text(), "Git wurde abgebrochen");
}

}  // namespace
}  // namespace varnix::testing
