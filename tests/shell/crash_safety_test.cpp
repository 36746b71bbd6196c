// `varnix exec` killed with SIGKILL at random moments while it writes project
// files and appends messages: every store must still parse, the undo store
// must still undo, and the project must hold only what the user or the model wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/file_read.h"
#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "store/checkpoints.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;
using namespace std::chrono_literals;

constexpr int kTrials = 50;
constexpr int kRepliesPerTrial = 8;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool parses(const fs::path& p) {
  return !nlohmann::json::parse(slurp(p), nullptr, false).is_discarded();
}

class CrashSafety : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;
  std::mt19937 random{std::random_device{}()};
  // Every content each name was ever given, by the user or in a scripted call.
  std::map<std::string, std::set<std::string>> written;
  int calls = 0;

  ChildSpec spec(std::vector<std::string> args) {
    args.insert(args.begin(), {VARNIX_PATH, "exec", "--json", "--mode", "auto"});
    return {std::move(args),
            {{"XDG_CONFIG_HOME", data.path().string()},
             {"VARNIX_BASE_URL", server.baseURL()},
             {"VARNIX_MODEL", "fake-model"},
             {"VARNIX_API_KEY", std::nullopt},
             {"NO_COLOR", "1"}},
            project.path().string(),
            false,
            ""};
  }

  void userFile(const std::string& name, const std::string& content) {
    std::ofstream(project / name, std::ios::binary) << content;
    written[name].insert(content);
  }

  // A write of one of a few files (the user's among them) with content large
  // enough that a kill often lands inside it.
  Reply writeCall() {
    const int n = ++calls;
    const std::string name = n % 4 == 0 ? "notiz.txt" : "f" + std::to_string(n % 7) + ".txt";
    std::string content = "Fassung " + std::to_string(n) + "\n";
    while (content.size() < 8000) content += "Zeile " + std::to_string(content.size()) + " von " + name + "\n";
    written[name].insert(content);
    const ojson args{{"path", name}, {"content", content}};
    return Reply::stream({start(), toolCall(0, "call_" + std::to_string(n), "write_file", args.dump()),
                          finish("tool_calls"), usage(50, 10, 20.0)});
  }

  fs::path sessionFile(const std::string& sid) { return data / "varnix" / "sessions" / (sid + ".json"); }
  fs::path indexFile(const std::string& sid) { return data / "varnix" / "checkpoints" / sid / "index.json"; }

  // Every store parses, and every project file is whole: one of the versions written.
  void expectIntact(const std::string& sid, const std::string& when) {
    EXPECT_TRUE(parses(data / "varnix" / "config.json")) << when;
    EXPECT_TRUE(parses(sessionFile(sid))) << when;
    if (fs::exists(indexFile(sid))) {
      EXPECT_TRUE(parses(indexFile(sid))) << when;
    }
    for (const auto& entry : fs::directory_iterator(project.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".varnix-") != std::string::npos) continue;  // a leftover of the kill, checked at the end
      ASSERT_TRUE(written.contains(name)) << when << ": nobody wrote " << name;
      EXPECT_TRUE(written[name].contains(slurp(entry.path()))) << when << ": " << name << " is mixed";
    }
  }
};

TEST_F(CrashSafety, KilledAtRandomMomentsLosesNothing) {
  const unsigned seed = random();
  random.seed(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  userFile("notiz.txt", "Meine Notiz\n");
  userFile("readme.md", "# Projekt\n");

  server.push({writeCall(), Reply::answer("Fertig.")});
  ChildResult first = runChild(spec({"Leg los"}));
  ASSERT_EQ(first.code, 0) << first.err;
  const size_t at = first.out.rfind("\"sid\":\"");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string sid = first.out.substr(at + 7, first.out.find('"', at + 7) - at - 7);

  std::uniform_int_distribution<int> delay(0, 300);
  for (int trial = 1; trial <= kTrials; ++trial) {
    server.dropPending();
    for (int i = 0; i < kRepliesPerTrial; ++i) server.push(writeCall());
    ChildProgram child(spec({"--session", sid, "Weiter, Runde " + std::to_string(trial)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    child.signal(SIGKILL);
    ASSERT_TRUE(child.wait(10s)) << "trial " << trial;
    expectIntact(sid, "after trial " + std::to_string(trial));
    if (HasFatalFailure()) return;
  }

  // Leftovers of the last kills are stale after a moment; opening the session clears them.
  std::this_thread::sleep_for(2500ms);
  server.dropPending();
  // A long history may be summarised first; either reply serves.
  server.push({Reply::answer("Bisher wurden Dateien geschrieben."), Reply::answer("Gesehen.")});
  ChildResult last = runChild(spec({"--session", sid, "Was liegt im Ordner?"}));
  ASSERT_EQ(last.code, 0) << last.err;
  expectIntact(sid, "at the end");
  for (const auto& entry : fs::directory_iterator(project.path())) {
    EXPECT_TRUE(written.contains(entry.path().filename().string())) << "left behind: " << entry.path();
  }

  // Undoing every turn brings back exactly what the user had.
  auto cp = openCheckpoints(indexFile(sid).parent_path());
  const PathResolver resolver = [this](const std::string& p) -> Result<BeneathPath> {
    return BeneathPath{project.path(), p};
  };
  auto undone = cp->undo(fromTurn(1), resolver);
  ASSERT_TRUE(undone) << undone.error().text();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(project.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"notiz.txt", "readme.md"}));
  EXPECT_EQ(slurp(project / "notiz.txt"), "Meine Notiz\n");
  EXPECT_EQ(slurp(project / "readme.md"), "# Projekt\n");
}

}  // namespace
}  // namespace varnix::testing
