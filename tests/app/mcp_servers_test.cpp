// The MCP servers of a session as the window sees and steers them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "agent/agent_rig.h"
#include "app_rig.h"

namespace varnix::testing {
namespace {

nlohmann::json appMcpServer(const std::string& name) {
  return {{"Name", name}, {"Command", "python3"}, {"Args", {std::string(MCP_FIXTURES) + "/mini_server.py"}}};
}

const nlohmann::ordered_json* appMcpEntry(const nlohmann::ordered_json& list, const std::string& name) {
  for (const auto& s : list["servers"]) {
    if (s["name"] == name) return &s;
  }
  return nullptr;
}

TEST(AppMcpServers, ListSwitchReconnectAndRevoke) {
  AppRig rig([](Config& cfg) { cfg.McpServers = nlohmann::json::array({appMcpServer("eigen")}); });
  const std::string folder = rig.project.path().string();
  std::ofstream(rig.project / ".mcp.json")
      << nlohmann::json{{"mcpServers", {{"projekt", {{"command", "python3"}, {"args", appMcpServer("x")["Args"]}}}}}}.dump();
  std::atomic<int> asked{0};
  rig.shell->onEvent = [&](const SentEvent& e) {
    if (e.name == "perm" && e.payload["kind"] == "mcp-start") {
      ++asked;
      rig.app->Answer(e.payload["id"], "immer", "");
    }
  };
  const std::string sid = rig.openProject();
  // Before the first turn the settings' server shows, not yet started.
  auto before = rig.call("McpServers");
  ASSERT_TRUE(before);
  ASSERT_NE(appMcpEntry(*before, "eigen"), nullptr);
  EXPECT_EQ((*appMcpEntry(*before, "eigen"))["state"], "stopped");

  rig.server.push(textReply("Ok."));
  ASSERT_TRUE(rig.call("Send", nlohmann::json::array({sid, "Los"})));
  ASSERT_EQ(rig.waitDone(sid)["error"], "");
  EXPECT_EQ(asked, 1);
  auto after = rig.call("McpServers");
  ASSERT_TRUE(after);
  const auto* own = appMcpEntry(*after, "eigen");
  const auto* project = appMcpEntry(*after, "projekt");
  ASSERT_TRUE(own && project) << after->dump();
  EXPECT_EQ((*own)["state"], "connected");
  EXPECT_EQ((*project)["project"], true);
  EXPECT_NE((*own)["tools"].dump().find("echo"), std::string::npos);
  ASSERT_EQ((*after)["consents"].size(), 1u);
  EXPECT_EQ((*after)["consents"][0]["server"], "projekt");

  // The agreement holds: the next turn does not ask again.
  rig.server.push(textReply("Nochmal."));
  ASSERT_TRUE(rig.call("Send", nlohmann::json::array({sid, "Weiter"})));
  rig.waitDone(sid, 2);
  EXPECT_EQ(asked, 1);

  ASSERT_TRUE(rig.call("McpReconnect", nlohmann::json::array({"eigen"})));
  EXPECT_FALSE(rig.call("McpReconnect", nlohmann::json::array({"gibt-es-nicht"})));
  ASSERT_TRUE(rig.call("McpSetEnabled", nlohmann::json::array({"eigen", false})));
  auto settings = rig.call("GetSettings");
  EXPECT_EQ((*settings)["mcp_servers"][0]["Enabled"], false);
  // A project's server is steered by the agreement, not by a switch.
  EXPECT_FALSE(rig.call("McpSetEnabled", nlohmann::json::array({"projekt", false})));

  ASSERT_TRUE(rig.call("McpRevoke", nlohmann::json::array({folder, "projekt"})));
  auto revoked = rig.call("McpServers");
  EXPECT_TRUE((*revoked)["consents"].empty());
  EXPECT_EQ(appMcpEntry(*revoked, "projekt"), nullptr);
}

}  // namespace
}  // namespace varnix::testing
