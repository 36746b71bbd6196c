// A repository that names programs in its git settings, hooks and
// attributes: no versions command of the window starts one of them.
#include <gtest/gtest.h>

#include "agent/agent_rig.h"
#include "versions/git_prefs.h"
#include "app_rig.h"
#include "base/trim.h"
#include "git_fixture.h"
#include "support/git_plants.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Trims the whitespace around git output, such as the newline after rev-parse.
std::string trimmed(const std::string& s) { return std::string(trimSpace(s)); }

// A project with two versions, one of them uploaded, a newer one waiting on
// the remote to be downloaded, and a change not saved yet.
struct ProgramsRig {
  // Members are built in declaration order, so the sandbox's environment is in place before the
  // rig or git runs. The session is opened before the constructor body turns the folder into a
  // repository.
  GitSandbox sandbox;
  AppRig rig;
  TempDir kit;
  TempDir remote;
  TempDir other;
  // The planted programs and their record of runs live in the kit folder, outside the project.
  GitPlants plants{kit.path()};
  std::string sid = rig.openProject();
  fs::path folder = rig.project.path();
  std::string first;

  ProgramsRig() {
    initRepo(folder);
    writeText(folder / "a.txt", "eins\n");
    writeText(folder / "b.txt", "1\n2\n3\n4\n5\n");
    commitAll(folder, "eins");
    // The hash of the first version, which the show and restore steps use.
    first = trimmed(gitOk(folder, {"rev-parse", "HEAD"}));
    gitOk(remote.path(), {"init", "-q", "--bare"});
    gitOk(folder, {"remote", "add", "origin", "file://" + remote.path().string()});
    gitOk(folder, {"push", "-q", "-u", "origin", "main"});

    // A second clone pushes a change to the first line of b.txt. The local commit below changes
    // the fifth line, so the remote is ahead with a version not yet downloaded.
    gitOk(other.path(), {"clone", "-q", "file://" + remote.path().string(), "."});
    gitOk(other.path(), {"config", "user.name", "Ben"});
    gitOk(other.path(), {"config", "user.email", "ben@example.org"});
    writeText(other / "b.txt", "eins\n2\n3\n4\n5\n");
    commitAll(other.path(), "dort");
    gitOk(other.path(), {"push", "-q", "origin", "main"});

    writeText(folder / "b.txt", "1\n2\n3\n4\nfünf\n");
    commitAll(folder, "hier");
    // An unsaved change, so saving a version has something to save.
    writeText(folder / "a.txt", "zwei\n");
  }

  // Drops the result, because the steps only check whether a planted program ran.
  void call(std::string_view method, json args) { (void)rig.call(method, std::move(args)); }
};

struct Step {
  std::string name;
  std::function<void(ProgramsRig&)> run;
};

const std::vector<Step>& steps() {
  // Covers each versions command in turn. They run on one rig and change its state, so later steps
  // see what earlier ones saved, pulled or restored.
  static const std::vector<Step> all = {
      {"versions listing", [](ProgramsRig& r) { r.call("Git", json::array({r.sid})); }},
      {"showing a version", [](ProgramsRig& r) { r.call("GitShow", json::array({r.sid, r.first})); }},
      {"saving a version", [](ProgramsRig& r) { r.call("GitSave", json::array({r.sid, "drei"})); }},
      {"downloading", [](ProgramsRig& r) { r.call("GitPull", json::array({r.sid})); }},
      {"uploading", [](ProgramsRig& r) { r.call("GitPush", json::array({r.sid, false})); }},
      {"bringing a version back", [](ProgramsRig& r) { r.call("GitRestore", json::array({r.sid, r.first})); }},
      {"the version after a task",
       [](ProgramsRig& r) {
         // Turns on saving a version after each task. A task then runs with a fresh change in
         // a.txt.
         r.call("GitAuto", json::array({r.sid, true}));
         writeText(r.folder / "a.txt", "vier\n");
         r.rig.server.push(textReply("Fertig."));
         ASSERT_TRUE(r.rig.call("Send", json::array({r.sid, "Mach weiter"})));
         r.rig.waitDone(r.sid);
       }},
  };
  return all;
}

// After each step no planted program may have run. forget() clears the record so the next step
// starts with an empty one.
void expectNothingRuns(ProgramsRig& r, const std::string& plant) {
  for (const Step& step : steps()) {
    step.run(r);
    EXPECT_EQ(r.plants.ran(), "") << plant << " / " << step.name;
    r.plants.forget();
  }
}

TEST(GitPrograms, NoVersionsCommandStartsAProgramTheRepositoryNames) {
  // An empty path is enough here, because this GitPlants is only used for its number of plants.
  const size_t count = GitPlants(fs::path()).plants().size();
  for (size_t i = 0; i < count; ++i) {
    // Each plant gets a fresh rig and repository, so no two plants act together.
    ProgramsRig r;
    const GitPlants::Plant plant = r.plants.plants()[i];
    SCOPED_TRACE(plant.name);
    plant.apply(r.folder);
    expectNothingRuns(r, plant.name);
  }
}

TEST(GitPrograms, NestedRepositoriesAndAlternatesBringNoProgramsEither) {
  {
    ProgramsRig r;
    // A submodule whose own settings name a filter, with a changed file in it.
    const fs::path source = r.kit / "modulquelle";
    initRepo(source);
    writeText(source / "m.txt", "m\n");
    commitAll(source, "m");
    // The -c setting lets git clone the submodule from a file URL.
    gitOk(r.folder, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", "file://" + source.string(), "modul"});
    gitOk(r.folder, {"commit", "-q", "-m", "modul"});
    // The filter is named in the submodule's own config and attributes under .git/modules, not in
    // the outer repository.
    std::ofstream(r.folder / ".git" / "modules" / "modul" / "config", std::ios::app) << r.plants.filter("modul");
    writeText(r.folder / ".git" / "modules" / "modul" / "info" / "attributes", "*.txt filter=modul\n");
    // The same size and another time: git has to read the file, through the filter, to compare it.
    writeText(r.folder / "modul" / "m.txt", "n\n");
    fs::last_write_time(r.folder / "modul" / "m.txt", fs::file_time_type::clock::now() - 1h);
    expectNothingRuns(r, "submodule");
  }
  {
    ProgramsRig r;
    // The alternates file points at the other clone's objects. Its refs command is a planted
    // program that exits with 1.
    writeText(r.folder / ".git" / "objects" / "info" / "alternates", (r.other / ".git" / "objects").string() + "\n");
    GitPlants::config(r.folder, "[core]\n\talternateRefsCommand = " + r.plants.program("alternate refs", "exit 1") + "\n");
    expectNothingRuns(r, "alternate refs");
  }
}

TEST(GitPrograms, TheUsersOwnProgramsStillRun) {
  ProgramsRig r;
  // The user's filter for every repository, which the repository tries to replace.
  r.sandbox.userConfig("[filter \"gross\"]\n\tclean = " + r.plants.program("user clean", "tr a-z A-Z") + "\n");
  // The repository's config names a different clean program for the same filter name.
  GitPlants::config(r.folder, "[filter \"gross\"]\n\tclean = " + r.plants.program("repository clean", "cat") + "\n");
  GitPlants::attributes(r.folder, "a.txt filter=gross");
  ASSERT_TRUE(r.rig.call("GitSave", json::array({r.sid, "gross"})));
  const std::string ran = r.plants.ran();
  EXPECT_NE(ran.find("user clean"), std::string::npos) << ran;
  EXPECT_EQ(ran.find("repository clean"), std::string::npos) << ran;
  // The saved a.txt is in capitals, so the user's "tr a-z A-Z" filter cleaned it rather than the
  // repository's "cat".
  EXPECT_EQ(gitOk(r.folder, {"show", "HEAD:a.txt"}), "ZWEI\n");
}

// The questions the app asked through the shell, in order.
std::vector<std::string> questions(const ProgramsRig& r) {
  std::vector<std::string> out;
  for (const std::string& call : r.rig.shell->calls()) {
    if (call.starts_with("question:")) out.push_back(call);
  }
  return out;
}

TEST(GitPrograms, SavingWithTheProjectsHooksAsksFirst) {
  ProgramsRig r;
  // Only samples: nothing to ask about.
  writeText(r.folder / ".git" / "hooks" / "pre-commit.sample", "#!/bin/sh\nexit 1\n");
  ASSERT_TRUE(r.rig.call("GitSave", json::array({r.sid, "ohne Haken"})));
  EXPECT_TRUE(questions(r).empty());

  // Plants real hooks in the project's hooks folder. From here on saving asks first.
  r.plants.hooks(r.folder / ".git" / "hooks");
  writeText(r.folder / "a.txt", "mit Nein\n");
  auto saved = r.rig.call("GitSave", json::array({r.sid, "Nein gesagt"}));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ((*saved)["versions"][0]["text"], "Nein gesagt");
  // The fake shell answers no by default. The version is saved anyway, and no hook runs.
  EXPECT_EQ(r.plants.ran(), "") << "no means the version is saved without them";
  const auto asked = questions(r);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "question:Programme des Projekts ausführen?|Dieses Projekt bringt Git-Hooks mit, die beim Speichern einer "
            "Version laufen: pre-commit, prepare-commit-msg, commit-msg, post-commit, reference-transaction, "
            "post-index-change, pre-auto-gc. Das sind Programme aus dem Projektordner; sie können auf deinem PC "
            "alles tun, was du auch kannst.\n\nLass sie nur laufen, wenn du dem Projekt vertraust. Mit „Nein“ wird "
            "die Version ohne sie gespeichert.");

  // A yes lets the hooks run. The checks below cover three of the hooks the question named.
  r.rig.shell->yesAnswer = true;
  writeText(r.folder / "a.txt", "mit Ja\n");
  saved = r.rig.call("GitSave", json::array({r.sid, "Ja gesagt"}));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ((*saved)["versions"][0]["text"], "Ja gesagt");
  const std::string ran = r.plants.ran();
  for (const char* hook : {"hook pre-commit", "hook commit-msg", "hook post-commit"}) {
    EXPECT_NE(ran.find(hook), std::string::npos) << ran;
  }
}

}  // namespace
}  // namespace varnix::testing
