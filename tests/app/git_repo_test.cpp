// The versions operations on real repositories.
#include "versions/git_repo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "versions/blocked_folder.h"
#include "versions/git_prefs.h"
#include "versions/same_folder.h"
#include "versions/git_problem.h"
#include "git_fixture.h"
#include "platform/data_dir.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

class GitRepoTest : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TempDir data;
  ScopedEnv dataHome{"XDG_CONFIG_HOME", data.path().c_str()};
  TempDir project;

  repo at(const std::filesystem::path& folder) const { return repo(Context(), folder.string()); }
  repo here() const { return at(project.path()); }

  std::string subjects(const std::filesystem::path& folder) { return gitOk(folder, {"log", "--format=%s"}); }
};

std::string errorText(const noteReply& r) { return r.error ? r.error->text() : ""; }

TEST_F(GitRepoTest, SetupSavesTheFirstVersionWithTheIgnoreFile) {
  writeText(project / "index.html", "<h1>Hallo</h1>\n");
  const noteReply made = here().setup();
  ASSERT_TRUE(made.ok()) << errorText(made);
  EXPECT_EQ(subjects(project.path()), "Erste Version\n");
  const std::string ignore = readFile(project / ".gitignore");
  EXPECT_TRUE(ignore.starts_with("# Was nicht in die Versionen gehört\nnode_modules/\n")) << ignore;
  EXPECT_NE(ignore.find("\n\n# Passwörter und Schlüssel\n.env\n.env.*\n!.env.example\n*.pem\n"), std::string::npos);
  EXPECT_EQ(gitOk(project.path(), {"config", "core.autocrlf"}), "false\n");
  EXPECT_EQ(gitOk(project.path(), {"log", "--format=%an <%ae>"}), "varnix <varnix@localhost>\n")
      << "without an identity of git's the product's own is used";

  EXPECT_EQ(errorText(here().setup()), "Dieser Ordner hat schon eine Versionskontrolle.");
}

TEST_F(GitRepoTest, SetupKeepsAnOwnIgnoreFileAndNeedsNothingToSave) {
  // Everything ignored: no first version, and no failure for that.
  writeText(project / ".gitignore", "*\n");
  const noteReply made = here().setup();
  EXPECT_TRUE(made.ok()) << errorText(made);
  EXPECT_EQ(readFile(project / ".gitignore"), "*\n");
  EXPECT_FALSE(runGit(Context(), project.path().string(), 30s, "", {"rev-parse", "--verify", "-q", "HEAD"}));
}

TEST_F(GitRepoTest, StatusNamesEveryKindOnce) {
  initRepo(project.path());
  writeText(project / "alt.txt", "bleibt gleich, nur der Name nicht\n");
  writeText(project / "weg.txt", "x\n");
  writeText(project / "mit.txt", "1\n");
  commitAll(project.path(), "eins");
  gitOk(project.path(), {"mv", "alt.txt", "neu.txt"});
  std::filesystem::remove(project / "weg.txt");
  writeText(project / "mit.txt", "2\n");
  writeText(project / "ganz neu.txt", "n\n");
  writeText(project / "vorgemerkt.txt", "v\n");
  gitOk(project.path(), {"add", "vorgemerkt.txt"});

  auto files = here().status();
  ASSERT_TRUE(files) << files.error().text();
  std::map<std::string, std::string> got;
  for (const GitFile& f : *files) got[f.Path] = f.Status;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"neu.txt", "umbenannt"},
                                                     {"weg.txt", "gelöscht"},
                                                     {"mit.txt", "geändert"},
                                                     {"ganz neu.txt", "neu"},
                                                     {"vorgemerkt.txt", "neu"}}));
}

TEST_F(GitRepoTest, InfoCutsTheFileListAndReadsTheVersions) {
  initRepo(project.path());
  writeText(project / "a.txt", "a\n");
  commitAll(project.path(), "Zeile mit \"Anführung\"");
  for (int i = 0; i < 250; ++i) writeText(project / ("f" + std::to_string(i) + ".txt"), "x\n");

  const infoReply r = here().info();
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_TRUE(r.info.Installed);
  EXPECT_TRUE(r.info.Repo);
  EXPECT_EQ(r.info.Outer, "");
  EXPECT_EQ(r.info.Branch, "main");
  EXPECT_EQ(r.info.Files.size(), 200u);
  EXPECT_EQ(r.info.More, 50);
  ASSERT_EQ(r.info.Versions.size(), 1u);
  EXPECT_EQ(r.info.Versions[0].Text, "Zeile mit \"Anführung\"");
  EXPECT_EQ(r.info.Versions[0].Who, "Test");
  EXPECT_EQ(r.info.Versions[0].Hash.size(), 40u);
  EXPECT_GT(r.info.Versions[0].When, 1600000000000);
  EXPECT_FALSE(r.info.Versions[0].Local) << "without a target nothing counts as not uploaded";
  EXPECT_EQ(r.info.Ahead, 1);
  EXPECT_EQ(r.info.Remote, "");

  TempDir plain;
  const infoReply none = at(plain.path()).info();
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.info.Installed);
  EXPECT_FALSE(none.info.Repo);
}

TEST_F(GitRepoTest, SubfolderOfALargerRepositoryKeepsToItself) {
  initRepo(project.path());
  const auto app = project / "apps" / "web";
  writeText(project / "oben.txt", "1\n");
  writeText(app / "seite.html", "1\n");
  commitAll(project.path(), "Anfang");
  writeText(project / "oben.txt", "2\n");
  writeText(app / "seite.html", "2\n");

  const noteReply saved = at(app).save("Nur die Seite", "");
  ASSERT_TRUE(saved.ok()) << errorText(saved);
  EXPECT_EQ(gitOk(project.path(), {"show", "--name-only", "--format=", "HEAD"}), "apps/web/seite.html\n");
  EXPECT_EQ(gitOk(project.path(), {"status", "--porcelain"}), " M oben.txt\n") << "the outer change stays unsaved";

  gitOk(project.path(), {"commit", "-q", "-am", "Außen"});
  const infoReply r = at(app).info();
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.info.Outer, std::filesystem::canonical(project.path()).string());
  ASSERT_EQ(r.info.Versions.size(), 2u) << "only versions that touch the subfolder";
  EXPECT_EQ(r.info.Versions[0].Text, "Nur die Seite");
  EXPECT_EQ(r.info.Versions[1].Text, "Anfang");

  writeText(app / "seite.html", "3\n");
  writeText(project / "oben.txt", "3\n");
  const std::string first = r.info.Versions[1].Hash;
  const noteReply back = at(app).restore(first);
  ASSERT_TRUE(back.ok()) << errorText(back);
  EXPECT_EQ(readFile(app / "seite.html"), "1\n");
  EXPECT_EQ(readFile(project / "oben.txt"), "3\n") << "restoring leaves the rest of the repository alone";
}

TEST_F(GitRepoTest, SaveRefusesNothingAndConflicts) {
  initRepo(project.path());
  writeText(project / "a.txt", "a\n");
  commitAll(project.path(), "eins");
  EXPECT_EQ(errorText(here().save("", "")), kNothingChanged);

  // A merge that stops in a conflict.
  gitOk(project.path(), {"checkout", "-q", "-b", "seite"});
  writeText(project / "a.txt", "seite\n");
  commitAll(project.path(), "seite");
  gitOk(project.path(), {"checkout", "-q", "main"});
  writeText(project / "a.txt", "haupt\n");
  commitAll(project.path(), "haupt");
  EXPECT_FALSE(runGit(Context(), project.path().string(), 30s, "", {"merge", "seite"}));
  const std::string before = gitOk(project.path(), {"status", "--porcelain"});
  EXPECT_EQ(errorText(here().save("Versuch", "")),
            "Es gibt noch ungelöste Konflikte. Bitte die KI im Chat, sie zu lösen.");
  EXPECT_EQ(gitOk(project.path(), {"status", "--porcelain"}), before) << "a refused save changes nothing";
}

TEST_F(GitRepoTest, SaveRefusesAStoppedRebase) {
  initRepo(project.path());
  writeText(project / "a.txt", "1\n");
  commitAll(project.path(), "eins");
  writeText(project / "a.txt", "2\n");
  commitAll(project.path(), "zwei");
  {
    ScopedEnv editor{"GIT_SEQUENCE_EDITOR", "sed -i -e s/^pick/edit/"};
    gitOk(project.path(), {"rebase", "-q", "-i", "HEAD~1"});
  }
  writeText(project / "a.txt", "mitten drin\n");
  const std::string head = gitOk(project.path(), {"rev-parse", "HEAD"});
  const std::string status = gitOk(project.path(), {"status", "--porcelain"});
  EXPECT_EQ(errorText(here().save("jetzt", "")),
            "Git ist mitten im Zusammenführen von Versionen. Bitte die KI im Chat, das abzuschließen.");
  EXPECT_EQ(gitOk(project.path(), {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(gitOk(project.path(), {"status", "--porcelain"}), status);
}

TEST_F(GitRepoTest, SaveMessageDefaultsAndKeepsQuotesAndLines) {
  initRepo(project.path());
  writeText(project / "a.txt", "a\n");
  ASSERT_TRUE(here().save("  \n ", "").ok());
  const std::string stamp = gitOk(project.path(), {"log", "-1", "--format=%s"});
  EXPECT_TRUE(stamp.starts_with("Stand vom ")) << stamp;
  EXPECT_EQ(stamp.size(), std::string("Stand vom 01.02.2026, 13:45\n").size()) << stamp;

  writeText(project / "a.txt", "b\n");
  ASSERT_TRUE(here().save("Erste Zeile \"zitiert\"\n\nzweite 'Zeile' $HOME `x`", "").ok());
  EXPECT_EQ(gitOk(project.path(), {"log", "-1", "--format=%B"}), "Erste Zeile \"zitiert\"\n\nzweite 'Zeile' $HOME `x`\n\n");
}

TEST_F(GitRepoTest, HooksRunOnlyFromTheFolderTheUserAllowed) {
  initRepo(project.path());
  writeProgram(project / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho 'Haken sagt nein' >&2\nexit 1\n");
  writeText(project / "a.txt", "a\n");
  EXPECT_TRUE(here().save("ohne Haken", "").ok()) << "without leave no hook runs";
  EXPECT_EQ(subjects(project.path()), "ohne Haken\n");

  const repoHooks found = here().hooks();
  EXPECT_EQ(found.folder, (project / ".git" / "hooks").string());
  EXPECT_EQ(found.names, std::vector<std::string>{"pre-commit"});
  writeText(project / "a.txt", "b\n");
  const noteReply refused = here().save("mit Haken", found.folder);
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->text().find("Haken sagt nein"), std::string::npos) << refused.error->text();

  // Hooks the user set up for every repository are not the project's; the repository's own still are.
  writeProgram(sandbox.dir / "alle-haken" / "commit-msg", "#!/bin/sh\nexit 1\n");
  sandbox.userConfig("[core]\n\thooksPath = " + (sandbox.dir / "alle-haken").string() + "\n");
  EXPECT_EQ(here().hooks().folder, (project / ".git" / "hooks").string());

  // A folder the repository's settings name, relative to its top; only runnable files count.
  gitOk(project.path(), {"config", "core.hooksPath", "eigene"});
  writeProgram(project / "eigene" / "commit-msg", "#!/bin/sh\nexit 0\n");
  writeText(project / "eigene" / "post-commit", "#!/bin/sh\nexit 0\n");
  writeProgram(project / "eigene" / "pre-push", "#!/bin/sh\nexit 0\n");
  const repoHooks named = at(project / "eigene").hooks();
  EXPECT_EQ(named.folder, (project / "eigene").string());
  EXPECT_EQ(named.names, std::vector<std::string>{"commit-msg"});
}

TEST_F(GitRepoTest, LargeFilesAndNestedRepositoriesAreLeftOut) {
  initRepo(project.path());
  writeText(project / "klein.txt", "k\n");
  {
    std::ofstream big(project / "groß film.bin");
  }
  std::filesystem::resize_file(project / "groß film.bin", 99614721);
  {
    std::ofstream edge(project / "grenze.bin");
  }
  std::filesystem::resize_file(project / "grenze.bin", 99614720);
  initRepo(project / "innen");
  writeText(project / "innen" / "x.txt", "x\n");
  commitAll(project / "innen", "innen");

  const noteReply saved = here().save("mit großen Dateien", "");
  ASSERT_TRUE(saved.ok()) << errorText(saved);
  EXPECT_EQ(saved.note,
            "Nicht gesichert, weil größer als 95 MB: groß film.bin\n"
            "Nicht gesichert, weil es eigene Git-Projekte sind: innen");
  EXPECT_EQ(gitOk(project.path(), {"ls-files"}), "grenze.bin\nklein.txt\n");
  const std::string exclude = readFile(project / ".git" / "info" / "exclude");
  EXPECT_TRUE(exclude.ends_with("\n/groß\\ film.bin\n/innen\n")) << exclude;
}

TEST_F(GitRepoTest, ShowAndRestoreCheckTheHash) {
  initRepo(project.path());
  writeText(project / "a.txt", "eins\n");
  ASSERT_TRUE(here().save("eins", "").ok());
  const std::string first(gitOk(project.path(), {"rev-parse", "HEAD"}).substr(0, 40));
  writeText(project / "a.txt", "zwei\n");
  writeText(project / "b.txt", "neu\n");
  ASSERT_TRUE(here().save("zwei", "").ok());
  const std::string second(gitOk(project.path(), {"rev-parse", "HEAD"}).substr(0, 40));

  auto patch = here().show(second);
  ASSERT_TRUE(patch) << patch.error().text();
  EXPECT_NE(patch->find("-eins\n+zwei\n"), std::string::npos) << *patch;
  EXPECT_NE(patch->find("+++ b/b.txt"), std::string::npos) << *patch;

  for (const std::string& bad : {first.substr(0, 39), std::string(first.begin(), first.end() - 1) + "G",
                                 [&] { std::string up = first; for (char& c : up) c = std::toupper(c); return up; }(),
                                 std::string(40, '0'), std::string("--help")}) {
    EXPECT_EQ(errorText(here().restore(bad)), kNoSuchVersion) << bad;
  }
  EXPECT_FALSE(here().show("HEAD"));

  writeText(project / "a.txt", "ungesichert\n");
  const noteReply back = here().restore(first);
  ASSERT_TRUE(back.ok()) << errorText(back);
  EXPECT_EQ(readFile(project / "a.txt"), "eins\n");
  EXPECT_FALSE(std::filesystem::exists(project / "b.txt")) << "a file the version did not have goes";
  EXPECT_EQ(subjects(project.path()), "Zurückgeholt: eins\nGesichert vor dem Zurückholen\nzwei\neins\n");
  EXPECT_EQ(gitOk(project.path(), {"show", "HEAD~1:a.txt"}), "ungesichert\n") << "the last state is kept";

  // Bringing back the version that is already there saves nothing new.
  const noteReply again = here().restore(gitOk(project.path(), {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_TRUE(again.ok()) << errorText(again);
  EXPECT_EQ(gitOk(project.path(), {"rev-list", "--count", "HEAD"}), "4\n");
}

TEST_F(GitRepoTest, LongPatchIsCut) {
  initRepo(project.path());
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "Zeile " + std::to_string(i) + " ä\n";
  writeText(project / "gross.txt", big);
  ASSERT_TRUE(here().save("groß", "").ok());
  auto patch = here().show(gitOk(project.path(), {"rev-parse", "HEAD"}).substr(0, 40));
  ASSERT_TRUE(patch);
  EXPECT_TRUE(patch->ends_with("\n… (gekürzt)"));
  EXPECT_LE(patch->size(), 200000 + std::string("\n… (gekürzt)").size());
}

TEST_F(GitRepoTest, IdentityComesFromGitOrTheGitHubAccount) {
  initRepo(project.path());
  EXPECT_TRUE(here().identity().empty());

  TempDir other;
  gitOk(other.path(), {"init", "-q"});
  ASSERT_TRUE(changeGitPrefs([](gitPrefs& p) {
    p.login = "octo";
    p.id = 42;
  }));
  EXPECT_EQ(at(other.path()).identity(),
            (std::vector<std::string>{"-c", "user.name=octo", "-c", "user.email=42+octo@users.noreply.github.com"}));
  EXPECT_EQ(gitOk(other.path(), {"config", "--list", "--local"}).find("user."), std::string::npos)
      << "the repository's settings stay untouched";
}

TEST_F(GitRepoTest, GitProblemFromRealGit) {
  initRepo(project.path());
  writeText(project / "a.txt", "a\n");
  commitAll(project.path(), "eins");
  writeText(project / "a.txt", "b\n");
  writeText(project / ".git" / "index.lock", "");
  EXPECT_EQ(errorText(here().save("x", "")),
            "Ein anderes Git-Programm arbeitet gerade in diesem Ordner. Versuch es gleich noch einmal.");
  std::filesystem::remove(project / ".git" / "index.lock");

  // Two clones that went apart: the second upload is refused.
  TempDir remote;
  gitOk(remote.path(), {"init", "-q", "--bare"});
  gitOk(project.path(), {"remote", "add", "origin", "file://" + remote.path().string()});
  gitOk(project.path(), {"push", "-q", "origin", "main"});
  TempDir other;
  gitOk(other.path(), {"clone", "-q", "file://" + remote.path().string(), "."});
  writeText(other / "c.txt", "c\n");
  gitOk(other.path(), {"-c", "user.name=X", "-c", "user.email=x@y", "commit", "-q", "--allow-empty", "-m", "dort"});
  gitOk(other.path(), {"push", "-q", "origin", "main"});
  commitAll(project.path(), "hier");

  const auto problem = [&](const std::vector<std::string>& args) {
    auto out = here().git(args, 20s);
    return out ? std::string("(kein Fehler)") : gitProblem(out.error()).text();
  };
  EXPECT_EQ(problem({"push", "origin", "main"}), "Dort gibt es neuere Versionen. Hol sie zuerst mit „Herunterladen“.");
  EXPECT_EQ(problem({"push", "http://nirgends.invalid/x.git", "main"}), "Keine Verbindung. Bist du online?");
  EXPECT_EQ(problem({"push", "http://127.0.0.1:9/x.git", "main"}), "Keine Verbindung. Bist du online?");
  EXPECT_EQ(problem({"status", "--no-such-flag"}).substr(0, 11), "git status:") << "unknown texts stay as they are";

  if (::geteuid() == 0) {
    // A folder of another user.
    TempDir foreign;
    initRepo(foreign.path());
    ASSERT_EQ(::chown(foreign.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(gitProblem(at(foreign.path()).git({"status"}).error()).text(),
              "Dieser Ordner gehört einem anderen Benutzer. Git arbeitet darin aus Sicherheitsgründen nicht.");
  }
}

TEST(GitProblem, ServerTextsInTheUsersWords) {
  struct Case {
    std::string said;
    std::string words;
  };
  const std::string longRefusal = "git push: remote: error: GH013: Repository rule violations found\n" +
                                  std::string(1000, 'x');
  const std::vector<Case> cases = {
      {"git push: remote: Repository not found.\nfatal: repository 'https://github.com/a/b.git/' not found",
       "Das Repository gibt es nicht, oder dein GitHub-Konto darf nicht hinein."},
      {"git push: remote: Permission to a/b.git denied to c.", "Dein GitHub-Konto darf in dieses Repository nicht schreiben."},
      {"git push: fatal: Authentication failed for 'https://github.com/a/b.git/'",
       "Die Anmeldung bei GitHub hat nicht geklappt. Verbinde dein Konto neu."},
      {"git push: ! [rejected] main -> main (fetch first)", "Dort gibt es neuere Versionen. Hol sie zuerst mit „Herunterladen“."},
      {"git push: fatal: could not read Username for 'https://github.com': terminal prompts disabled",
       "Du bist nicht angemeldet. Verbinde zuerst dein GitHub-Konto."},
      {"git push: remote: error: GH013: Repository rule violations found",
       "GitHub hat das Hochladen abgelehnt, weil im Projekt ein Passwort oder Zugangsschlüssel steht.\n"
       "git push: remote: error: GH013: Repository rule violations found"},
  };
  for (const Case& c : cases) EXPECT_EQ(gitProblem(Error(c.said)).text(), c.words) << c.said;
  const std::string cut = gitProblem(Error(longRefusal)).text();
  EXPECT_TRUE(cut.ends_with("\n… (gekürzt)")) << cut.size();
  EXPECT_LT(cut.size(), 1000u);
}

TEST(CleanRemote, ShortFormAndWebPage) {
  struct Case {
    std::string address;
    std::string shortForm;
    std::string web;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"git@github.com:anna/seite.git", "github.com/anna/seite", "https://github.com/anna/seite"},
      {"https://anna:geheim@github.com/anna/seite.git/", "github.com/anna/seite", "https://github.com/anna/seite"},
      {"https://GitLab.com/gruppe/projekt#teil", "GitLab.com/gruppe/projekt", "https://GitLab.com/gruppe/projekt"},
      {"https://codeberg.org/x/y.git", "codeberg.org/x/y", "https://codeberg.org/x/y"},
      {"http://github.com/anna/seite", "github.com/anna/seite", ""},
      {"https://git.firma.de/team/app.git", "git.firma.de/team/app", ""},
      {"/srv/git/app.git", "eigener Ort", ""},
      {"../nachbar", "eigener Ort", ""},
  };
  for (const Case& c : cases) {
    const remoteView v = cleanRemote(c.address);
    EXPECT_EQ(v.shortForm, c.shortForm) << c.address;
    EXPECT_EQ(v.web, c.web) << c.address;
  }
}

TEST(GitPrefs, DamagedFileCountsAsEmptyAndIsKept) {
  TempDir data;
  ScopedEnv dataHome{"XDG_CONFIG_HOME", data.path().c_str()};
  const auto path = dataDir() / "git.json";
  writeText(path, "{kaputt");
  EXPECT_EQ(loadGitPrefs().login, "");
  EXPECT_EQ(readFile(path), "{kaputt") << "reading leaves the file as it was";

  ASSERT_TRUE(changeGitPrefs([](gitPrefs& p) { p.autoFolders.push_back("/a"); }));
  EXPECT_EQ(readFile(path.string() + ".kaputt"), "{kaputt");
  EXPECT_EQ(readFile(path), "{\n  \"auto\": [\n    \"/a\"\n  ]\n}\n");
  ASSERT_TRUE(changeGitPrefs([](gitPrefs& p) {
    p.login = "anna";
    p.id = 7;
  }));
  const gitPrefs back = loadGitPrefs();
  EXPECT_EQ(back.login, "anna");
  EXPECT_EQ(back.id, 7);
  EXPECT_EQ(back.autoFolders, std::vector<std::string>{"/a"});
}

TEST(Folders, SameFolderAndTooGeneralFolders) {
  TempDir base;
  const std::string home = (base / "home" / "anna").string();
  std::filesystem::create_directories(home);
  ScopedEnv homeVar{"HOME", home.c_str()};
  ScopedEnv noConfigHome{"XDG_CONFIG_HOME", nullptr};
  std::filesystem::create_directories(home + "/.config");
  std::ofstream(home + "/.config/user-dirs.dirs")
      << "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "  XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
         "XDG_DOWNLOAD_DIR=\"${HOME}/Ablage mit \\\"Zeichen\\\"\"\n"
         "XDG_MUSIC_DIR=\"" << (base / "Musik").string() << "\"\n"
         "XDG_PICTURES_DIR=$HOME/Bilder\n"
         "XDG_VIDEOS_DIR=\"$HOMEVIDEOS\"\n"
         "XDG_PROJECTS_DIR=\"$HOME/Projekte\"\n"
         "#XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
         "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\" # geteilt\n";
  struct Case {
    std::string folder;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"/", true},
      {"/home", true},
      {"/home/", true},
      {"/tmp", true},
      {"/tmp/projekt", false},
      {home + "/.config", true},
      {home + "/.local", true},
      {home + "/.local/share/projekt", false},
      {home + "/Schreibtisch", true},
      {home + "/Dokumente/", true},
      {home + "/Dokumente/seite", false},
      {home + "/Ablage mit \"Zeichen\"", true},
      {(base / "Musik").string(), true},
      {home + "/Bilder", true},
      {home + "/Öffentlich", true},
      {home + "/Projekte", false},      // not one of the user folders
      {home + "/Vorlagen", false},      // commented out
      {home + "VIDEOS", false},         // $HOMEVIDEOS is another variable
      {home, true},
      {home + "/", true},
      {(base / "home").string(), true},
      {home + "/Documents", true},
      {home + "/./Downloads/", true},
      {home + "/OneDrive/Dokumente", true},
      {home + "/Documents/seite", false},
      {home + "/documents", false},  // names differ by case on Linux
      {(base / "anderswo").string(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(!blockedFolder(c.folder).empty(), c.blocked) << c.folder;

  EXPECT_TRUE(sameFolder("/a/b/../c//", "/a/c"));
  EXPECT_FALSE(sameFolder("/a/C", "/a/c"));
  std::filesystem::create_symlink(home, base / "link");
  EXPECT_FALSE(sameFolder((base / "link").string(), home));
  EXPECT_TRUE(sameDir((base / "link").string(), home));
  EXPECT_FALSE(sameDir((base / "fehlt").string(), home));
}

}  // namespace
}  // namespace varnix::testing
