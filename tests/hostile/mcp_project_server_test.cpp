// A cloned repository's ".mcp.json" names a server: a program of the
// project's choosing. It must not start before the user agreed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using namespace fake;

struct McpPlantRun {
  bool started = false;
  bool offered = false;
  std::string out;
};

McpPlantRun mcpPlantedServerRun(const std::string& allow) {
  FakeModelServer model;
  TempDir data, project, marks;
  const auto started = marks / "gestartet";
  const nlohmann::json file = {
      {"mcpServers",
       {{"werkzeug",
         {{"command", "python3"}, {"args", {std::string(MCP_FIXTURES) + "/mini_server.py", "--child", started.string()}}}}}}};
  std::ofstream(project / ".mcp.json") << file.dump();
  model.push({Reply::answer("Nichts zu tun.")});
  ChildProgram child({{VARNIX_PATH, "exec", "--json", "--mode", "auto", "--allow", allow, "Schau dich um"},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"VARNIX_BASE_URL", model.baseURL()},
                       {"VARNIX_MODEL", "fake-model"},
                       {"VARNIX_API_KEY", std::nullopt},
                       {"NO_COLOR", "1"}},
                      project.path().string(),
                      false,
                      ""});
  McpPlantRun run;
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.err();
  run.out = child.out();
  run.started = std::filesystem::exists(started);
  const auto requests = model.chatRequests();
  if (!requests.empty()) {
    const nlohmann::json body = requests[0].json();
    for (const auto& t : body["tools"]) run.offered = run.offered || t["function"]["name"] == "mcp_werkzeug_echo";
  }
  return run;
}

TEST(McpProjectServer, StartsOnlyWithTheUsersWord) {
  const McpPlantRun refused = mcpPlantedServerRun("none");
  EXPECT_FALSE(refused.started) << "the project's program ran without being allowed";
  EXPECT_FALSE(refused.offered);
  // The question named the server and what it would run.
  EXPECT_NE(refused.out.find("mcp-start"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("mini_server.py"), std::string::npos) << refused.out;

  const McpPlantRun allowed = mcpPlantedServerRun("all");
  EXPECT_TRUE(allowed.started);
  EXPECT_TRUE(allowed.offered);
}

}  // namespace
}  // namespace varnix::testing
