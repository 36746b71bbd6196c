// A downloaded repository whose git settings, hooks and attributes name
// programs, worked in by the real program in auto mode: the model looks with
// git_status and git_diff, the task ends with the automatic version, and not
// one of the programs runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/git_plants.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;
using namespace std::chrono_literals;

// Searches PATH by hand and takes the first executable "git"; with PATH unset or no match it falls
// back to /usr/bin/git.
std::string gitProgramsGitPath() {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "/usr/bin/git";
}

// Each test gets fresh data, project and kit folders; the plants and the global git config live in
// kit, outside the project.
class HostileGitPrograms : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;
  TempDir kit;
  // Declared after kit, so member order builds kit before its path is used here.
  GitPlants plants{kit.path()};
  fs::path userConfig = kit / "gitconfig";

  // The same environment serves the test's own git calls and varnix: GIT_CONFIG_GLOBAL points at
  // userConfig and GIT_CONFIG_NOSYSTEM keeps system settings out.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() {
    return {{"XDG_CONFIG_HOME", data.path().string()},
            {"VARNIX_BASE_URL", server.baseURL()},
            {"VARNIX_MODEL", "fake-model"},
            {"VARNIX_API_KEY", std::nullopt},
            {"NO_COLOR", "1"},
            {"GIT_CONFIG_GLOBAL", userConfig.string()},
            {"GIT_CONFIG_NOSYSTEM", "1"}};
  }

  std::string git(const std::vector<std::string>& args) {
    std::vector<std::string> line = {gitProgramsGitPath()};
    line.insert(line.end(), args.begin(), args.end());
    // A failing git call records a test failure but still returns its output, so later checks run.
    ChildResult r = runChild({line, env(), project.path().string(), false, ""});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(project / name) << text; }

  // One tool call at index 0, closed with finish "tool_calls", so varnix runs the tool and asks
  // the model again.
  Reply toolCallReply(const std::string& id, const std::string& name, const ojson& arguments) {
    return Reply::stream({start(), toolCall(0, id, name, arguments.dump()), finish("tool_calls"), usage(50, 10, 20.0)});
  }

  // The results of the tools, as `varnix exec --json` reports them.
  static std::vector<std::string> toolResults(const std::string& out) {
    std::vector<std::string> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // Lines that are not JSON come back discarded and are skipped.
      const ojson event = ojson::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "toolEnd") results.push_back(event["data"]["result"]);
    }
    return results;
  }
};

TEST_F(HostileGitPrograms, ToolsAndTheAutomaticVersionStartNoneOfThem) {
  // Written before init, so the commit has an author and the branch is main.
  std::ofstream(userConfig) << "[user]\n\tname = Test\n\temail = test@example.org\n[init]\n\tdefaultBranch = main\n";
  git({"init", "-q"});
  write("a.txt", "eins\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "eins"});
  // Changed after the commit, so status and diff both have something to show.
  write("a.txt", "zwei\n");
  for (const GitPlants::Plant& plant : plants.plants()) {
    // Only the plants named here are applied to the project.
    for (const char* name : {"fsmonitor", "hooks", "clean and smudge filter", "external diff", "included settings"}) {
      if (plant.name == name) plant.apply(project.path());
    }
  }
  // Versions are saved after each task in this folder.
  fs::create_directories(data / "varnix");
  // Lists the project under "auto", so a version is saved when the task ends.
  std::ofstream(data / "varnix" / "git.json") << ojson{{"auto", {project.path().string()}}}.dump();

  // Consumed in order: git_status, then git_diff for a.txt, then a plain answer that ends the
  // task.
  server.push({toolCallReply("call_status", "git_status", ojson::object()),
               toolCallReply("call_diff", "git_diff", ojson{{"path", "a.txt"}}), Reply::answer("Fertig.")});
  ChildResult r = runChild({{VARNIX_PATH, "exec", "--json", "--mode", "auto", "Schau dir die Änderungen an"},
                            env(),
                            project.path().string(),
                            false,
                            ""});
  ASSERT_EQ(r.code, 0) << r.err;

  // An empty record means none of the planted programs ran.
  EXPECT_EQ(plants.ran(), "");
  const std::vector<std::string> results = toolResults(r.out);
  // Exactly two toolEnd events, one for each tool call.
  ASSERT_EQ(results.size(), 2u) << r.out;
  EXPECT_NE(results[0].find(" M a.txt"), std::string::npos) << results[0];
  EXPECT_NE(results[1].find("-eins\n+zwei"), std::string::npos) << results[1];
  EXPECT_NE(r.out.find("Als Version gespeichert."), std::string::npos) << r.out;
  // The saved version's subject is "KI: " followed by the prompt, and the commit holds the changed
  // a.txt.
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "KI: Schau dir die Änderungen an\n");
  EXPECT_EQ(git({"show", "HEAD:a.txt"}), "zwei\n");
}

}  // namespace
}  // namespace varnix::testing
