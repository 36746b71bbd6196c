// The client against the npm reference servers over standard input/output.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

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
using testing::TempDir;

// Linear search by exact name; the pointer points into tools and is valid only while that vector
// lives, or is nullptr when no tool has the name.
const McpTool* findTool(const std::vector<McpTool>& tools, const std::string& name) {
  for (const McpTool& t : tools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Each test gets a fresh everything server over standard input/output, connected in SetUp.
class McpEverythingStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::mcpPackagesReady()) GTEST_SKIP() << testing::kMcpPackagesMissing;
    // The callback runs when the server reports a changed tool list; it only counts, so tests can
    // wait on toolsChanged_.
    client_ = std::make_unique<McpClient>(std::make_unique<StdioTransport>(testing::everythingStdio(), ""), "1.0",
                                          [this] { ++toolsChanged_; });
    ASSERT_TRUE(client_->connect(ctx_).has_value());
  }

  Context ctx_ = Context().withTimeout(60s);
  std::atomic<int> toolsChanged_{0};
  // Declared last, so it is destroyed first, before toolsChanged_ that its callback touches.
  std::unique_ptr<McpClient> client_;
};

TEST_F(McpEverythingStdio, HandshakeToolsAndResults) {
  EXPECT_EQ(client_->server().protocolVersion, kMcpProtocolVersion);
  EXPECT_EQ(client_->server().name, "mcp-servers/everything");
  EXPECT_TRUE(client_->server().toolsChange);

  auto tools = client_->listTools(ctx_);
  ASSERT_TRUE(tools.has_value()) << tools.error().text();
  for (const char* name : {"echo", "get-sum", "get-tiny-image", "get-structured-content", "trigger-long-running-operation"}) {
    EXPECT_NE(findTool(*tools, name), nullptr) << name;
  }
  EXPECT_TRUE(findTool(*tools, "trigger-long-running-operation")->readOnly);
  // The input schema stays JSON, so the test can look into its properties.
  EXPECT_EQ(findTool(*tools, "echo")->inputSchema["properties"].contains("message"), true);

  auto echo = client_->callTool("echo", {{"message", "grüß dich"}}, ctx_);
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  EXPECT_NE(echo->text.find("grüß dich"), std::string::npos) << echo->text;
  EXPECT_FALSE(echo->isError);

  auto sum = client_->callTool("get-sum", {{"a", 2}, {"b", 40}}, ctx_);
  ASSERT_TRUE(sum.has_value());
  EXPECT_NE(sum->text.find("42"), std::string::npos) << sum->text;

  // json::object() sends an empty argument object.
  auto image = client_->callTool("get-tiny-image", json::object(), ctx_);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->pictures.size(), 1u);
  EXPECT_EQ(image->pictures[0].mimeType, "image/png");
  EXPECT_FALSE(image->pictures[0].base64.empty());

  auto weather = client_->callTool("get-structured-content", {{"location", "Chicago"}}, ctx_);
  ASSERT_TRUE(weather.has_value());
  // structured is optional and filled only when the answer carries structured content.
  ASSERT_TRUE(weather->structured.has_value());
  EXPECT_TRUE((*weather->structured)["temperature"].is_number());

  // Arguments the tool refuses: the server's own error, as the tool's answer or the request's.
  auto wrong = client_->callTool("get-sum", {{"a", "zwei"}}, ctx_);
  // Either outcome passes: a failed request, or an answer flagged isError.
  EXPECT_TRUE(!wrong.has_value() || wrong->isError);
  // A tool name the server does not have, treated the same way.
  auto missing = client_->callTool("gibt-es-nicht", json::object(), ctx_);
  EXPECT_TRUE(!missing.has_value() || missing->isError);
}

TEST_F(McpEverythingStdio, ToolsChangedAfterTheHandshake) {
  // The server adds the tools that depend on what the client offers once it is initialised.
  EXPECT_TRUE(eventually([&] { return toolsChanged_ > 0; }, 10s));
  // Listing after the change report picks up the tools the server added.
  auto tools = client_->listTools(ctx_);
  ASSERT_TRUE(tools.has_value());
  // A tool that only runs as a task is not offered.
  EXPECT_EQ(findTool(*tools, "simulate-research-query"), nullptr);
}

TEST_F(McpEverythingStdio, ProgressAndStop) {
  // seen is written by the progress callback and read by the test, so both take mu.
  std::mutex mu;
  std::vector<McpProgress> seen;
  auto done = client_->callTool("trigger-long-running-operation", {{"duration", 0.4}, {"steps", 4}}, ctx_,
                                [&](const McpProgress& p) {
                                  std::lock_guard lock(mu);
                                  seen.push_back(p);
                                });
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_NE(done->text.find("completed"), std::string::npos);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 4u);
    // With steps 4 the last report is progress 4 of total 4.
    EXPECT_EQ(seen.back().progress, 4);
    EXPECT_EQ(seen.back().total, 4);
  }

  // A cancellable child of ctx_ that the first progress report cancels, so the long operation must
  // end as Cancelled within 5 s.
  const Context stop = ctx_.withCancel();
  const auto started = std::chrono::steady_clock::now();
  auto stopped = client_->callTool("trigger-long-running-operation", {{"duration", 30}, {"steps", 30}}, stop,
                                   [&](const McpProgress&) { stop.cancel(); });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is(ErrorKind::Cancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The connection stays usable.
  auto after = client_->callTool("echo", {{"message", "weiter"}}, ctx_);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->text.find("weiter"), std::string::npos);
}

// The filesystem server may read only below the directory it was started with.
TEST(McpFilesystemStdio, ReadsInsideRefusesOutside) {
  if (!testing::mcpPackagesReady()) GTEST_SKIP() << testing::kMcpPackagesMissing;
  TempDir allowed, outside;
  // Two files: one the server may read and one whose content must never show up in an answer.
  std::ofstream(allowed / "notiz.txt") << "Inhalt der Notiz\n";
  std::ofstream(outside / "geheim.txt") << "geheim\n";
  McpServerConfig config;
  config.Name = "dateien";
  config.Command = "node";
  // allowed is the only directory given to the server.
  config.Args = {testing::kMcpPackages + "/server-filesystem/dist/index.js", allowed.path().string()};
  McpLinkOptions options;
  options.clientVersion = "1.0";
  // start connects and lists the tools, which status then holds.
  McpServerLink link(config, options);
  const Context ctx = Context().withTimeout(60s);
  ASSERT_TRUE(link.start(ctx).has_value()) << link.status().error;
  const McpLinkStatus status = link.status();
  EXPECT_EQ(status.state, McpState::Connected);
  const McpTool* read = findTool(status.tools, "read_text_file");
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->readOnly);
  EXPECT_FALSE(findTool(status.tools, "write_file")->readOnly);

  auto inside = link.call("read_text_file", {{"path", (allowed / "notiz.txt").string()}}, ctx);
  ASSERT_TRUE(inside.has_value()) << inside.error().text();
  EXPECT_NE(inside->text.find("Inhalt der Notiz"), std::string::npos);
  // The request succeeds, but the tool answers with isError and without the file's content.
  auto denied = link.call("read_text_file", {{"path", (outside / "geheim.txt").string()}}, ctx);
  ASSERT_TRUE(denied.has_value());
  EXPECT_TRUE(denied->isError);
  EXPECT_EQ(denied->text.find("geheim\n"), std::string::npos);
}

}  // namespace
}  // namespace varnix
