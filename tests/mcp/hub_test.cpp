/*
 * Exercises the hub that holds MCP server links per folder, gives each server's tools a prefixed
 * name and routes calls back by that name, using the scripted mini server as every peer. It also
 * covers the consent store, which records per folder which exact server definitions were approved.
 * ensure starts, stops and relists a folder's servers; tools, tool, servers, call, reconnect and
 * stopFolder then read or act on what ensure set up.
 */
#include "mcp/hub.h"

#include <gtest/gtest.h>

#include <fstream>

#include "mcp/consent.h"
#include "mcp_peers.h"
#include "platform/process_probe.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::miniServer;
using testing::TempDir;

// A mini server under another name; that name becomes the middle part of every tool name the hub
// offers for it.
McpServerConfig hubServer(const std::string& name, std::vector<std::string> args = {}) {
  McpServerConfig c = miniServer(std::move(args));
  c.Name = name;
  return c;
}

// Collects the offered names in the order hub.tools returns them, so tests can compare the whole
// sequence at once.
std::vector<std::string> hubToolNames(const McpHub& hub, const std::string& folder) {
  std::vector<std::string> names;
  for (const McpOfferedTool& t : hub.tools(folder)) names.push_back(t.name);
  return names;
}

TEST(McpHub, OffersConnectedServersOnly) {
  TempDir folder;
  std::vector<std::string> changes;
  std::mutex mu;
  // The change callback receives the folder it concerns; the mutex guards changes because the test
  // reads it separately from the callback.
  McpHub hub("1.0", [&](const std::string& f) {
    std::lock_guard lock(mu);
    changes.push_back(f);
  });
  // With a 1 s start limit the silent server fails quickly instead of holding ensure up.
  hub.setStartLimit(1s);
  McpServerConfig off = hubServer("aus");
  off.Enabled = false;
  // Four servers: "x.y" and "x_y" both turn into the prefix mcp_x_y_, "aus" is disabled and
  // "stumm" never answers the handshake.
  hub.ensure(folder.path().string(),
             {hubServer("x.y"), hubServer("x_y"), off, hubServer("stumm", {"--silent"})}, Context());

  // Expected order: the eight tools of "x.y" as mcp_x_y_<tool>, then the same eight of "x_y" with
  // "_2" appended, for example mcp_x_y_wait_2; the disabled and the failed server add none.
  std::vector<std::string> want;
  for (const char* suffix : {"", "_2"}) {
    for (const char* tool : {"tool0", "echo", "wait", "die", "picture", "broken", "long", "grow"}) {
      want.push_back(std::string("mcp_x_y_") + tool + suffix);
    }
  }
  EXPECT_EQ(hubToolNames(hub, folder.path().string()), want);
  const auto wait = hub.tool(folder.path().string(), "mcp_x_y_wait_2");
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(wait->server, "x_y");
  EXPECT_EQ(wait->tool, "wait");
  EXPECT_TRUE(wait->readOnly);
  // The description quotes the server's real name, which the prefixed tool name no longer shows.
  EXPECT_NE(wait->def.Function.Description.find("\"x_y\""), std::string::npos);

  const auto views = hub.servers(folder.path().string());
  // Views follow the configured order, so index 2 is the disabled server and index 3 the silent
  // one.
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[2].status.state, McpState::Stopped);
  EXPECT_EQ(views[3].status.state, McpState::Failed);
  EXPECT_NE(views[3].status.error.find("ich warte auf nichts"), std::string::npos);
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(changes.empty());
  }

  // The call goes to the server behind the name.
  auto echo = hub.call(folder.path().string(), "mcp_x_y_echo_2", {{"von", "b"}}, Context());
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  // The mini server's echo returns its arguments as JSON text.
  EXPECT_EQ(echo->text, "{\"von\": \"b\"}");
  // A disabled server's tool and a folder the hub was never given both fail.
  EXPECT_FALSE(hub.call(folder.path().string(), "mcp_aus_echo", json::object(), Context()).has_value());
  EXPECT_FALSE(hub.call("/anderer/ordner", "mcp_x_y_echo", json::object(), Context()).has_value());
}

TEST(McpHub, ListChangesEndWhatWentAndReconnectStartsAfresh) {
  TempDir folder, pids;
  const std::string f = folder.path().string();
  McpHub hub("1.0", nullptr);
  const McpServerConfig kept = hubServer("bleibt");
  // With --child the mini server starts a child process and writes its pid to the given file.
  const McpServerConfig going = hubServer("geht", {"--child", (pids / "kind").string()});
  hub.ensure(f, {kept, going}, Context());
  // Sixteen tools: eight from each of the two servers.
  ASSERT_EQ(hub.tools(f).size(), 16u);
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(pids / "kind"); }));
  std::ifstream in(pids / "kind");
  long child = 0;
  in >> child;
  ASSERT_TRUE(testing::processRunning(child));

  // Leaving "geht" out of the list stops it: the tools fall to eight and, below, its child process
  // ends too.
  hub.ensure(f, {kept}, Context());
  EXPECT_EQ(hub.tools(f).size(), 8u);
  // Changed tools are listed again at the next ensure, as before each turn.
  ASSERT_TRUE(hub.call(f, "mcp_bleibt_grow", json::object(), Context()).has_value());
  hub.ensure(f, {kept}, Context());
  // The tool "new" that grow adds shows up only after this second ensure relists.
  EXPECT_TRUE(hub.tool(f, "mcp_bleibt_new").has_value());
  EXPECT_TRUE(testing::eventually([&] { return !testing::processRunning(child); }));

  // Dead twice: the link gives up; a reconnect brings it back.
  ASSERT_FALSE(hub.call(f, "mcp_bleibt_die", json::object(), Context()).has_value());
  ASSERT_FALSE(hub.call(f, "mcp_bleibt_die", json::object(), Context()).has_value());
  // After the second death the link stays down, so the folder offers no tools until reconnect.
  EXPECT_TRUE(hub.tools(f).empty());
  ASSERT_TRUE(hub.reconnect(f, "bleibt", Context()).has_value());
  EXPECT_TRUE(hub.call(f, "mcp_bleibt_echo", json::object(), Context()).has_value());
  // Reconnecting a name the folder does not have fails.
  EXPECT_FALSE(hub.reconnect(f, "gibt-es-nicht", Context()).has_value());

  hub.stopFolder(f);
  EXPECT_TRUE(hub.servers(f).empty());
}

// A consent belongs to one folder and one full definition; the name alone does not carry it.
TEST(McpConsents, PerFolderAndDefinition) {
  TempDir data;
  McpConsents consents(data / "freigaben.json");
  McpServerConfig server = hubServer("projekt");
  EXPECT_FALSE(consents.granted("/a", server));
  ASSERT_TRUE(consents.grant("/a", server).has_value());
  EXPECT_TRUE(consents.granted("/a", server));
  EXPECT_FALSE(consents.granted("/b", server));

  // Another command under the same name is another server.
  McpServerConfig changed = server;
  changed.Args.push_back("--pages");
  changed.Args.push_back("2");
  EXPECT_FALSE(consents.granted("/a", changed));
  McpServerConfig otherEnv = server;
  // Changing only the environment also makes it a different server, so the earlier consent does
  // not apply.
  otherEnv.Env["NODE_OPTIONS"] = "--require /tmp/x.js";
  EXPECT_FALSE(consents.granted("/a", otherEnv));

  ASSERT_EQ(consents.list().size(), 1u);
  EXPECT_EQ(consents.list()[0].Folder, "/a");
  ASSERT_TRUE(consents.revoke("/a", "projekt").has_value());
  EXPECT_FALSE(consents.granted("/a", server));
  EXPECT_TRUE(consents.list().empty());

  // A corrupt store counts as no consent, and grant still succeeds on top of it.
  std::ofstream(data / "freigaben.json") << "{ kaputt";
  EXPECT_FALSE(consents.granted("/a", server));
  ASSERT_TRUE(consents.grant("/a", server).has_value());
  EXPECT_TRUE(consents.granted("/a", server));
}

}  // namespace
}  // namespace varnix
