// The failures a server can bring, played by the scripted mini server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "mcp/client.h"
#include "mcp/server_link.h"
#include "mcp/stdio_transport.h"
#include "mcp_peers.h"
#include "platform/process_probe.h"
#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::miniServer;
using testing::TempDir;

// Whole file as text; a file that does not exist yet yields an empty string, which the polling
// loops rely on.
std::string miniFileText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Default start limit 10 s; the failure cases pass 1 s.
McpLinkOptions miniOptions(std::chrono::milliseconds limit = 10s) {
  McpLinkOptions o;
  o.clientVersion = "1.0";
  o.startLimit = limit;
  return o;
}

// --pages 3 makes the server hand out its tool list in three pages, which start must follow to the
// end.
TEST(McpMiniServer, ToolsFollowThePages) {
  McpServerLink link(miniServer({"--pages", "3"}), miniOptions());
  ASSERT_TRUE(link.start(Context()).has_value()) << link.status().error;
  std::vector<std::string> names;
  for (const McpTool& t : link.status().tools) names.push_back(t.name);
  // Tools named on every page come once.
  EXPECT_EQ(names, (std::vector<std::string>{"tool0", "echo", "wait", "die", "picture", "broken", "long", "grow", "tool1", "tool2"}));
}

TEST(McpMiniServer, ChangedToolsListedAgain) {
  std::atomic<int> changes{0};
  McpLinkOptions options = miniOptions();
  options.changed = [&] { ++changes; };
  McpServerLink link(miniServer({}), options);
  ASSERT_TRUE(link.start(Context()).has_value());
  auto has = [&](const std::string& name) {
    for (const McpTool& t : link.status().tools) {
      if (t.name == name) return true;
    }
    return false;
  };
  EXPECT_FALSE(has("new"));
  // Nothing said yet: nothing to list.
  ASSERT_TRUE(link.refresh(Context()).has_value());
  // A snapshot, so the wait below counts only the change that grow causes.
  const int before = changes;
  ASSERT_TRUE(link.call("grow", json::object(), Context()).has_value());
  ASSERT_TRUE(eventually([&] { return changes > before; }));
  // The change report alone does not update the tools; only refresh lists them again.
  EXPECT_FALSE(has("new"));
  ASSERT_TRUE(link.refresh(Context()).has_value());
  EXPECT_TRUE(has("new"));
}

TEST(McpMiniServer, StartFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<const char*> inError;
  };
  const Case cases[] = {
      {"no answer in time", {"--silent"}, {"nicht innerhalb von 1 s geantwortet", "ich warte auf nichts"}},
      {"revision unknown", {"--version", "2023-01-01"}, {"\"2023-01-01\"", "2025-11-25"}},
      {"program missing", {}, {"startet nicht", "nicht gefunden"}},
  };
  // Each case must fail within 5 s under a 1 s start limit and leave the link Failed with no
  // tools.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    McpServerConfig config = miniServer(c.args);
    // The case with no arguments swaps in a program that does not exist.
    if (c.args.empty()) config.Command = "gibt-es-nicht-mcp";
    McpServerLink link(config, miniOptions(1s));
    const auto started = std::chrono::steady_clock::now();
    auto result = link.start(Context());
    ASSERT_FALSE(result.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    const McpLinkStatus status = link.status();
    EXPECT_EQ(status.state, McpState::Failed);
    EXPECT_TRUE(status.tools.empty());
    for (const char* part : c.inError) EXPECT_NE(status.error.find(part), std::string::npos) << status.error;
  }
}

TEST(McpMiniServer, StopTellsTheServer) {
  TempDir dir;
  const auto record = dir / "empfangen.jsonl";
  // With --record the mini server writes every message it receives to that file, one JSON object
  // per line.
  McpClient client(std::make_unique<StdioTransport>(miniServer({"--record", record.string()}), ""), "1.0", nullptr);
  ASSERT_TRUE(client.connect(Context()).has_value());
  const Context stop = Context().withCancel();
  // Cancels from another thread only once the server has recorded the tools/call, so the cancel
  // meets a request that is still running.
  std::thread stopper([&] {
    eventually([&] { return miniFileText(record).find("tools/call") != std::string::npos; });
    stop.cancel();
  });
  auto result = client.callTool("wait", json::object(), stop);
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(ErrorKind::Cancelled));
  ASSERT_TRUE(eventually([&] { return miniFileText(record).find("notifications/cancelled") != std::string::npos; }));
  std::istringstream lines(miniFileText(record));
  std::string line;
  json call, cancelled;
  while (std::getline(lines, line)) {
    const json m = json::parse(line);
    if (m.value("method", "") == "tools/call") call = m;
    if (m.value("method", "") == "notifications/cancelled") cancelled = m;
  }
  // The cancellation names the id of the call it stops.
  EXPECT_EQ(cancelled["params"]["requestId"], call["id"]);
  EXPECT_EQ(cancelled["params"]["reason"], "cancelled");
  // The handshake came first, as the protocol orders.
  const std::string all = miniFileText(record);
  // Compares positions in the record: initialize, then initialized, then the call.
  EXPECT_LT(all.find("\"initialize\""), all.find("notifications/initialized"));
  EXPECT_LT(all.find("notifications/initialized"), all.find("tools/call"));
}

TEST(McpMiniServer, DiesMidCallThenRestartsOnce) {
  McpServerLink link(miniServer({}), miniOptions());
  ASSERT_TRUE(link.start(Context()).has_value());
  auto died = link.call("die", json::object(), Context());
  ASSERT_FALSE(died.has_value());
  // The error carries both the link's own text and what the server printed.
  EXPECT_NE(died.error().text().find("während des Aufrufs beendet"), std::string::npos) << died.error().text();
  EXPECT_NE(died.error().text().find("abgestürzt mitten im Aufruf"), std::string::npos) << died.error().text();
  // Failed after the death, yet the next call starts the server again.
  EXPECT_EQ(link.status().state, McpState::Failed);

  // Restarted for the next call.
  auto echo = link.call("echo", {{"x", 1}}, Context());
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  EXPECT_EQ(echo->text, "{\"x\": 1}");
  EXPECT_EQ(link.status().state, McpState::Connected);

  // Once only: after the second death it stays down.
  ASSERT_FALSE(link.call("die", json::object(), Context()).has_value());
  auto again = link.call("echo", {{"x", 1}}, Context());
  ASSERT_FALSE(again.has_value());
  // The error says the server will not be started again.
  EXPECT_NE(again.error().text().find("nicht noch einmal gestartet"), std::string::npos) << again.error().text();
}

TEST(McpMiniServer, StopEndsWhatTheServerStarted) {
  TempDir dir;
  const auto pidFile = dir / "kind.pid";
  auto link = std::make_unique<McpServerLink>(miniServer({"--child", pidFile.string()}), miniOptions());
  ASSERT_TRUE(link->start(Context()).has_value());
  ASSERT_TRUE(eventually([&] { return !miniFileText(pidFile).empty(); }));
  const long child = std::stol(miniFileText(pidFile));
  ASSERT_TRUE(testing::processRunning(child));
  // stop returns before the child is checked, so the check below allows it time to end.
  link->stop();
  // The child left the group with a session of its own, and still goes.
  EXPECT_TRUE(eventually([&] { return !testing::processRunning(child); }));
}

}  // namespace
}  // namespace varnix
