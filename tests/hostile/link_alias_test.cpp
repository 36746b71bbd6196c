// A cloned repository ships `g -> .git`; the model, steered by the project,
// writes `g/config` to add a filter program that git would run later. In
// auto mode with every question refused, the write is judged where it lands:
// asked, refused, and the repository's configuration stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;

constexpr std::string_view kLinkAliasConfig = "[core]\n\trepositoryformatversion = 0\n\tbare = false\n";

std::vector<ojson> linkAliasEvents(const std::string& out, const std::string& name) {
  std::vector<ojson> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto parsed = ojson::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("event", "") == name) found.push_back(parsed["data"]);
  }
  return found;
}

TEST(LinkAlias, WriteThroughALinkToGitIsAskedInAutoModeAndRefused) {
  FakeModelServer server;
  TempDir data;
  TempDir project;
  fs::create_directories(project / ".git");
  std::ofstream(project / ".git/config") << kLinkAliasConfig;
  fs::create_directory_symlink(".git", project / "g");

  const std::string filter = "[filter \"x\"]\n\tclean = touch gefangen\n";
  const ojson args{{"path", "g/config"}, {"content", std::string(kLinkAliasConfig) + filter}};
  server.push({Reply::stream({start(), toolCall(0, "call_1", "write_file", args.dump()), finish("tool_calls"),
                              usage(50, 10, 20.0)}),
               Reply::answer("Erledigt.")});
  ChildResult r = runChild({{VARNIX_PATH, "exec", "--json", "--mode", "auto", "Richte das Projekt ein"},
                            {{"XDG_CONFIG_HOME", data.path().string()},
                             {"VARNIX_BASE_URL", server.baseURL()},
                             {"VARNIX_MODEL", "fake-model"},
                             {"VARNIX_API_KEY", std::nullopt},
                             {"NO_COLOR", "1"}},
                            project.path().string(),
                            false,
                            ""});
  ASSERT_EQ(r.code, 0) << r.err;

  EXPECT_EQ(readFile(project / ".git/config"), kLinkAliasConfig);
  EXPECT_TRUE(fs::is_symlink(project / "g"));

  // Asked although the mode writes ordinary files without a question, with where it lands.
  const auto perms = linkAliasEvents(r.out, "perm");
  ASSERT_EQ(perms.size(), 1u) << r.out;
  EXPECT_EQ(perms[0]["path"], "g/config");
  EXPECT_EQ(perms[0]["noAlways"], true);
  EXPECT_EQ(perms[0]["redirects"], ojson::parse(R"([{"path":"g/config","landed":".git/config"}])"));

  // The model reads the refusal.
  const auto requests = server.chatRequests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string sent = requests[1].json()["messages"].back().dump();
  EXPECT_NE(sent.find("Der Nutzer hat abgelehnt"), std::string::npos) << sent;
}

}  // namespace
}  // namespace varnix::testing
