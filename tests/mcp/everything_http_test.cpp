// The client against the reference server over streamable HTTP, and the
// conformance scenarios for clients.
#include <gtest/gtest.h>

#include <atomic>

#include "mcp/client.h"
#include "mcp/http_transport.h"
#include "mcp_peers.h"
#include "platform/process_probe.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::McpPeerOutput;

// The everything server on a free loopback port, ended with the test.
class McpEverythingHttp : public ::testing::Test {
 protected:
  // Skips the whole fixture when node or the packages are absent; the port is chosen first so the
  // URL below names the same port the server gets through PORT.
  void SetUp() override {
    if (!testing::mcpPackagesReady()) GTEST_SKIP() << testing::kMcpPackagesMissing;
    port_ = testing::freeLoopbackPort();
    startServer();
    config_.Name = "everything";
    config_.Url = "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
    // A header the transport sends along with its requests.
    config_.Headers = {{"Authorization", "Bearer nur-fuer-den-server"}};
  }
  // Starts the server with its output collected in said_; it can run again after a stop, which is
  // how ServerRestartedUnderneath puts a new server on the same port.
  void startServer() {
    ProcessSpec spec;
    spec.program = "node";
    spec.args = {testing::kMcpPackages + "/server-everything/dist/index.js", "streamableHttp"};
    spec.env = {{"PORT", std::to_string(port_)}};
    spec.output = said_.sink();
    auto group = startGroup(std::move(spec));
    ASSERT_TRUE(group.has_value()) << group.error().text();
    server_ = *group;
    // Each start says it listens once more.
    ++starts_;
    // Counting instead of finding lets a restart wait for its own line: after the second start the
    // first server's line is still in said_, so the count must reach 2.
    ASSERT_TRUE(eventually([&] { return said_.count("listening on port") == starts_; }, 20s)) << said_.text();
  }
  void TearDown() override {
    // Only ends a server that was started; a skipped test leaves server_ empty.
    if (server_) server_->release(false);
  }

  int port_ = 0;
  size_t starts_ = 0;
  McpPeerOutput said_;
  std::shared_ptr<ProcGroup> server_;
  McpServerConfig config_;
  // Every call in these tests is bounded by this one-minute context unless it derives its own from
  // it.
  Context ctx_ = Context().withTimeout(60s);
};

// One session from connect to close: listing, a call, progress, cancelling a call and ending the
// session.
TEST_F(McpEverythingHttp, SessionCallsProgressStopAndEnd) {
  McpClient client(std::make_unique<HttpTransport>(config_), "1.0", nullptr);
  ASSERT_TRUE(client.connect(ctx_).has_value());
  EXPECT_EQ(client.server().protocolVersion, kMcpProtocolVersion);
  EXPECT_NE(said_.text().find("Session initialized with ID"), std::string::npos);

  auto tools = client.listTools(ctx_);
  ASSERT_TRUE(tools.has_value()) << tools.error().text();
  EXPECT_GT(tools->size(), 5u);
  auto echo = client.callTool("echo", {{"message", "über HTTP"}}, ctx_);
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  EXPECT_NE(echo->text.find("über HTTP"), std::string::npos);

  // With steps 3 the server reports progress three times, one per step.
  std::atomic<int> steps{0};
  auto done = client.callTool("trigger-long-running-operation", {{"duration", 0.3}, {"steps", 3}}, ctx_,
                              [&](const McpProgress&) { ++steps; });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(steps, 3);

  // A cancellable child of ctx_: the first progress report cancels it, so the 30-step, 30-second
  // operation must end as Cancelled well under 5 s; the get-sum call then shows the session still
  // works.
  const Context stop = ctx_.withCancel();
  const auto started = std::chrono::steady_clock::now();
  auto stopped = client.callTool("trigger-long-running-operation", {{"duration", 30}, {"steps", 30}}, stop,
                                 [&](const McpProgress&) { stop.cancel(); });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_TRUE(client.callTool("get-sum", {{"a", 1}, {"b", 2}}, ctx_).has_value());

  // Closing ends the session, and the server logs the termination request the test waits for.
  client.close();
  EXPECT_TRUE(eventually([&] { return said_.text().find("session termination request") != std::string::npos; }));
}

TEST_F(McpEverythingHttp, ServerRestartedUnderneath) {
  McpClient client(std::make_unique<HttpTransport>(config_), "1.0", nullptr);
  ASSERT_TRUE(client.connect(ctx_).has_value());
  // A restarted server has forgotten every session.
  server_->release(false);
  // Waiting for the old process to exit lets the new server take the same port_.
  server_->wait();
  server_.reset();
  startServer();
  auto after = client.listTools(ctx_);
  // The client still holds the old session, so the call fails instead of opening a new one.
  ASSERT_FALSE(after.has_value());
  // This server answers a session it does not know with 400 and its reason.
  EXPECT_NE(after.error().text().find("HTTP 400"), std::string::npos) << after.error().text();
  EXPECT_NE(after.error().text().find("No valid session ID"), std::string::npos) << after.error().text();
}

// For each scenario the conformance package runs and launches CONFORMANCE_CLIENT as the client
// under test; the verdict is read from its output.
TEST(McpConformance, ClientScenarios) {
  if (!testing::mcpPackagesReady()) GTEST_SKIP() << testing::kMcpPackagesMissing;
  for (const char* scenario : {"initialize", "tools_call", "sse-retry"}) {
    SCOPED_TRACE(scenario);
    McpPeerOutput out;
    ProcessSpec spec;
    spec.program = "node";
    spec.args = {testing::kMcpPackages + "/conformance/dist/index.js", "client", "--command", CONFORMANCE_CLIENT,
                 "--scenario", scenario, "--timeout", "30000"};
    // NO_COLOR keeps colour escape codes out of the text so the searches below match.
    spec.env = {{"NO_COLOR", "1"}};
    spec.output = out.sink();
    auto group = startGroup(std::move(spec));
    ASSERT_TRUE(group.has_value());
    (*group)->wait();
    (*group)->release(false);
    (*group)->finishOutput();
    // Read only after wait and finishOutput, so the summary printed at the end of the run is in
    // the text.
    const std::string text = out.text();
    EXPECT_NE(text.find("OVERALL: PASSED"), std::string::npos) << text;
    // The leading space keeps counts such as "10 failed" from matching.
    EXPECT_NE(text.find(" 0 failed, 0 warnings"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace varnix
