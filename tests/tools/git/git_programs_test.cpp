// The git tools in a repository that names programs in its git settings,
// hooks and attributes: none of them is started.
#include <gtest/gtest.h>

#include <fstream>

#include "support/git_plants.h"
#include "tools/commands_fixture.h"
#include "tools/git/git.h"
#include "tools/git/git_tools.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are built in declaration order, so both ScopedEnv values keep the machine's and the
// user's git settings out before the constructor runs git, and kit exists before plants is made
// from its path.
struct GitToolsRig {
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
  ToolboxOnFolder f;
  TempDir kit;
  GitPlants plants{kit.path()};

  // Runs git in the project folder with a 30-second limit and no standard input, and passes the
  // result through ok().
  void git(const std::vector<std::string>& args) { ok(runGit(Context(), f.dir.path().string(), 30s, "", args)); }
  void write(const std::string& name, const std::string& text) { std::ofstream(f.dir / name) << text; }

  // One version, a staged change and one that is not.
  GitToolsRig() {
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test"});
    git({"config", "user.email", "test@example.org"});
    write("a.txt", "eins\n");
    write("b.txt", "eins\n");
    git({"add", "-A"});
    git({"commit", "-q", "-m", "eins"});
    // After these steps b.txt holds a staged change and a.txt an unstaged one, both from "eins" to
    // "zwei", so each tool call below has something to show or commit.
    write("b.txt", "zwei\n");
    git({"add", "b.txt"});
    write("a.txt", "zwei\n");
  }
};

TEST(GitToolPrograms, NoToolStartsAProgramTheRepositoryNames) {
  struct Call {
    std::string name;
    std::function<Result<std::string>(Toolbox&)> run;
  };
  const std::vector<Call> calls = {
      {"git_status", [](Toolbox& tb) { return gitStatus(tb, Context()); }},
      {"git_diff", [](Toolbox& tb) { return gitDiff(tb, Context(), "", false); }},
      {"git_diff of a file", [](Toolbox& tb) { return gitDiff(tb, Context(), "a.txt", false); }},
      {"git_diff staged", [](Toolbox& tb) { return gitDiff(tb, Context(), "", true); }},
      {"git_commit", [](Toolbox& tb) { return gitCommit(tb, Context(), "zwei", {}); }},
  };
  // Only the number of plants is read from this GitPlants. Each plant then gets a rig of its own,
  // so plants never stack and a commit made in one round cannot take away the changes of the next.
  const size_t count = GitPlants(fs::path()).plants().size();
  for (size_t i = 0; i < count; ++i) {
    GitToolsRig r;
    const GitPlants::Plant plant = r.plants.plants()[i];
    plant.apply(r.f.dir.path());
    for (const Call& call : calls) {
      (void)call.run(r.f.tb);
      // The tool's own result is not checked, only that ran() is empty. forget() before the next
      // call keeps each check to one plant and one tool call.
      EXPECT_EQ(r.plants.ran(), "") << plant.name << " / " << call.name;
      r.plants.forget();
    }
  }
}

TEST(GitToolPrograms, DiffsStillShowTheChanges) {
  GitToolsRig r;
  for (const GitPlants::Plant& plant : r.plants.plants()) {
    // Only the clean and smudge filter is planted. The expectations below still find a.txt's
    // change, both in the diff and in the status.
    if (plant.name == "clean and smudge filter") plant.apply(r.f.dir.path());
  }
  EXPECT_NE(ok(gitDiff(r.f.tb, Context(), "", false)).find("-eins\n+zwei"), std::string::npos);
  // In git's short status, a space and then "M" marks a work-tree change that is not staged, which
  // is how the rig leaves a.txt.
  EXPECT_NE(ok(gitStatus(r.f.tb, Context())).find(" M a.txt\n"), std::string::npos);
}

TEST(GitToolPrograms, SettingsBeyondWhatACommandLineCarriesAreRefused) {
  struct Case {
    std::string name;
    std::function<void(GitToolsRig&)> plant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"many filters",
       [](GitToolsRig& r) {
         std::string text;
         // 1001 filter sections, each naming a clean program, are written into the repository's
         // settings.
         for (int i = 0; i < 1001; ++i) text += "[filter \"f" + std::to_string(i) + "\"]\n\tclean = x\n";
         GitPlants::config(r.f.dir.path(), text);
       },
       "git status: Die Git-Einstellungen dieses Projekts nennen zu viele Programme."},
      {"huge settings",
       [](GitToolsRig& r) {
         // 5 << 20 makes a single setting value of 5,242,880 bytes.
         GitPlants::config(r.f.dir.path(), "[user]\n\tnote = " + std::string(5 << 20, 'x') + "\n");
       },
       "git status: Die Git-Einstellungen dieses Projekts sind zu groß."},
      {"many submodules, each with its own settings git add would read",
       [](GitToolsRig& r) {
         std::string index;
         for (int i = 0; i < 101; ++i) {
           const std::string name = "modul" + std::to_string(i);
           fs::create_directories(r.f.dir / name / ".git");
           // Mode 160000 makes each index entry a gitlink to a folder that has its own .git, and
           // the 40-digit object name is the same for all of them.
           index += "160000 " + std::string(40, '1') + "\t" + name + "\n";
         }
         // The entries reach the index through update-index --index-info, which reads the text
         // built above from standard input.
         ok(runGit(Context(), r.f.dir.path().string(), 30s, index, {"update-index", "--index-info"}));
       },
       "git add: Das Projekt enthält zu viele eingebettete Git-Projekte."},
  };
  for (const Case& c : cases) {
    GitToolsRig r;
    c.plant(r);
    // The expected message picks the tool. The submodule case, whose message begins with "git
    // add", goes through gitCommit, and the others go through gitStatus.
    auto result = c.error.starts_with("git add") ? gitCommit(r.f.tb, Context(), "zwei", {}) : gitStatus(r.f.tb, Context());
    EXPECT_EQ(err(result), c.error) << c.name;
  }
}

}  // namespace
}  // namespace varnix::testing
