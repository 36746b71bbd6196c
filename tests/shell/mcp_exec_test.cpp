// A turn of `varnix exec` that calls a tool of a real MCP server named in the
// settings: offered to the model, gated, its answer back to the model; a
// server killed during the call gives an error and the turn goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace fake;

// The test using this server package skips itself when the file is not installed under
// NODE_MODULES.
const std::string kMcpEverything = std::string(NODE_MODULES) + "/@modelcontextprotocol/server-everything/dist/index.js";

class McpExec : public ::testing::Test {
 protected:
  FakeModelServer server;
  TempDir data;
  TempDir project;

  // Overwrites config.json with only the revision and the MCP server list, so each test starts
  // from these settings alone.
  void settings(const nlohmann::json& servers) {
    std::filesystem::create_directories(data / "varnix");
    std::ofstream(data / "varnix" / "config.json") << nlohmann::json{{"rev", 2}, {"mcp_servers", servers}}.dump();
  }
  // Unlike the unset-up tests, the fake model server is given through the environment, so the run
  // is set up; --mode fragen with --allow decides whether tool calls get through.
  ChildSpec spec(const std::string& allow, const std::string& text) {
    return {{VARNIX_PATH, "exec", "--json", "--mode", "fragen", "--allow", allow, text},
            {{"XDG_CONFIG_HOME", data.path().string()},
             {"VARNIX_BASE_URL", server.baseURL()},
             {"VARNIX_MODEL", "fake-model"},
             {"VARNIX_API_KEY", std::nullopt},
             {"NO_COLOR", "1"}},
            project.path().string(),
            false,
            ""};
  }
  // The text of the tool message the model got back for `callId`.
  std::string toolAnswer(size_t request, const std::string& callId) {
    // The index counts chat requests to the fake server across every run in the test; a missing
    // request or message gives "" so the find checks fail with the message printed instead of
    // crashing.
    const auto requests = server.chatRequests();
    if (requests.size() <= request) return "";
    const nlohmann::json body = requests[request].json();
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == callId) return m.value("content", "");
    }
    return "";
  }
  // Only the first request's tool list is checked, which is the one sent before any tool call.
  bool offered(const std::string& name) {
    const auto requests = server.chatRequests();
    if (requests.empty()) return false;
    const nlohmann::json body = requests[0].json();
    for (const auto& t : body["tools"]) {
      if (t["function"]["name"] == name) return true;
    }
    return false;
  }
};

// Tool names are offered as mcp_, then the settings name, then the tool name; the first reply asks
// for the echo tool and the second ends the turn.
TEST_F(McpExec, ToolOfASettingsServerReachesTheModel) {
  if (!std::filesystem::exists(kMcpEverything)) GTEST_SKIP() << "Die npm-Pakete der MCP-Server fehlen (scripts/setup.sh test)";
  settings({{{"Name", "everything"}, {"Command", "node"}, {"Args", {kMcpEverything, "stdio"}}}});
  const ojson args{{"message", "hallo über MCP"}};
  server.push({Reply::stream({start(), toolCall(0, "call_mcp", "mcp_everything_echo", args.dump()),
                              finish("tool_calls"), usage(50, 10, 20.0)}),
               Reply::answer("Fertig.")});
  ChildProgram child(spec("all", "Ruf das Echo auf"));
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.err();
  EXPECT_TRUE(offered("mcp_everything_echo"));
  EXPECT_TRUE(offered("mcp_everything_get-sum"));
  // Request 1 is the follow-up carrying the tool's answer back to the model.
  EXPECT_NE(toolAnswer(1, "call_mcp").find("hallo über MCP"), std::string::npos) << toolAnswer(1, "call_mcp");
  // The question named server and tool.
  EXPECT_NE(child.out().find("echo"), std::string::npos);
  EXPECT_NE(child.out().find("everything"), std::string::npos);
}

TEST_F(McpExec, RefusedCallAndServerKilledMidCall) {
  settings({{{"Name", "mini"}, {"Command", "python3"}, {"Args", {std::string(MCP_FIXTURES) + "/mini_server.py"}}}});
  // Three replies queued: a call that kills the server, an echo call, then the end; each tool
  // result is read from the request that follows it.
  server.push({Reply::stream({start(), toolCall(0, "call_die", "mcp_mini_die", "{}"), finish("tool_calls"),
                              usage(50, 10, 20.0)}),
               Reply::stream({start(), toolCall(0, "call_echo", "mcp_mini_echo", R"({"x": 1})"), finish("tool_calls"),
                              usage(50, 10, 20.0)}),
               Reply::answer("Fertig.")});
  ChildProgram child(spec("all", "Los"));
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.err();
  EXPECT_NE(toolAnswer(1, "call_die").find("während des Aufrufs beendet"), std::string::npos) << toolAnswer(1, "call_die");
  EXPECT_NE(toolAnswer(1, "call_die").find("abgestürzt mitten im Aufruf"), std::string::npos);
  // The turn went on, and the server was started once more for the next call.
  EXPECT_EQ(toolAnswer(2, "call_echo"), "{\"x\": 1}");

  // The second run shares the fake server, so its requests continue the count: the first run made
  // requests 0 to 2, this one makes 3 and 4.
  server.push({Reply::stream({start(), toolCall(0, "call_no", "mcp_mini_echo", "{}"), finish("tool_calls"),
                              usage(50, 10, 20.0)}),
               Reply::answer("Gut.")});
  // With --allow none the call is refused, and the refusal is what the model gets back.
  ChildProgram refused(spec("none", "Nochmal"));
  ASSERT_EQ(refused.wait(std::chrono::seconds(60)), 0) << refused.err();
  EXPECT_NE(toolAnswer(4, "call_no").find("abgelehnt"), std::string::npos) << toolAnswer(4, "call_no");
}

}  // namespace
}  // namespace varnix::testing
