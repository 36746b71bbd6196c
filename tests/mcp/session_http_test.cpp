// The HTTP transport's headers and session against a small loopback server
// that records what it receives.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "mcp/client.h"
#include "mcp/http_transport.h"
#include "platform/process_probe.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Collects one text line per request that the server handlers receive. The handlers run on the
// server's threads while the test thread reads, so both add and get take the mutex, and get
// returns a copy so that the comparison never sees a list that is still growing.
struct SessionSeen {
  std::mutex mu;
  std::vector<std::string> lines;  // "METHOD rpc-method session version auth"
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// The handshake hands out a session id. Every later POST then carries that id, the protocol
// version the server chose, and the Authorization header from the config. A 404 on a request with
// an id means the session is gone, and ending the client sends one DELETE naming the old id.
TEST(McpHttpSession, HeadersSessionAndItsEnd) {
  SessionSeen seen;
  std::atomic<bool> forget{false};
  httplib::Server server;
  // Headers the client did not send come back as empty strings, so the initialize line has three
  // spaces in a row.
  server.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    const json msg = json::parse(req.body);
    const std::string method = msg.value("method", "");
    seen.add("POST " + method + " " + req.get_header_value("Mcp-Session-Id") + " " +
             req.get_header_value("MCP-Protocol-Version") + " " + req.get_header_value("Authorization"));
    // Only the initialize answer sets Mcp-Session-Id. Its protocolVersion is the value that the
    // later lines in want expect to see echoed back.
    if (method == "initialize") {
      res.set_header("Mcp-Session-Id", "sitzung-1");
      res.set_content(json({{"jsonrpc", "2.0"}, {"id", msg["id"]},
                            {"result", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                        {"serverInfo", {{"name", "klein"}, {"version", "1"}}}}}})
                          .dump(),
                      "application/json");
    } else if (!msg.contains("id")) {
      // Messages without an id are notifications, and a 202 with no body acknowledges them.
      res.status = 202;
    } else if (forget) {
      // Once forget is set, every request with an id gets a 404, like a server that has dropped
      // the session.
      res.status = 404;
    } else {
      res.set_content(json({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"tools", json::array()}}}}).dump(),
                      "application/json");
    }
  });
  // Records only the session id the client names when it ends the session.
  server.Delete("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    seen.add("DELETE " + req.get_header_value("Mcp-Session-Id"));
    res.status = 200;
  });
  // bind_to_any_port picks a free loopback port before listening starts, so the URL can be built
  // at once. listen_after_bind blocks, so it runs on its own thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // Waits until the server accepts connections, so that connect does not race its start.
  ASSERT_TRUE(eventually([&] { return server.is_running(); }));

  McpServerConfig config;
  config.Name = "klein";
  config.Url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  config.Headers = {{"Authorization", "Bearer geheim"}};
  {
    // The client lives in its own scope, so it is destroyed, and its session ended, before the
    // server stops.
    McpClient client(std::make_unique<HttpTransport>(config), "1.0", nullptr);
    const Context ctx = Context().withTimeout(20s);
    ASSERT_TRUE(client.connect(ctx).has_value());
    ASSERT_TRUE(client.listTools(ctx).has_value());
    // Turns the handler's answer to the next tools/list into a 404.
    forget = true;
    auto lost = client.listTools(ctx);
    ASSERT_FALSE(lost.has_value());
    // Only a substring of the error text is checked; the full text is printed if it is missing.
    EXPECT_NE(lost.error().text().find("kennt die Sitzung nicht mehr"), std::string::npos) << lost.error().text();
    // After the 404 the client reports itself not alive. The want list still expects exactly one
    // DELETE with the old id once the client is gone.
    EXPECT_FALSE(client.alive());
    client.close();
  }
  // stop must come before join, because listen_after_bind does not return until the server is
  // stopped.
  server.stop();
  serving.join();
  const std::vector<std::string> want = {
      // The version the server chose travels with every request after the handshake.
      "POST initialize   Bearer geheim",
      "POST notifications/initialized sitzung-1 2025-06-18 Bearer geheim",
      "POST tools/list sitzung-1 2025-06-18 Bearer geheim",
      "POST tools/list sitzung-1 2025-06-18 Bearer geheim",
      "DELETE sitzung-1",
  };
  EXPECT_EQ(seen.get(), want);
}

// The server sends the whole tools/call answer only after a release. Cancelling the context while
// the call is in flight must end callTool with Cancelled and send a notifications/cancelled naming
// the request.
TEST(McpHttpSession, StopReachesAServerThatAnswersWithJsonOnly) {
  SessionSeen seen;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  httplib::Server server;
  server.Post("/mcp", [&](const httplib::Request& req, httplib::Response& res) {
    const json msg = json::parse(req.body);
    const std::string method = msg.value("method", "");
    // requestId is written through dump, so a numeric id shows without quotes, as in
    // "notifications/cancelled 2".
    seen.add(method + (method == "notifications/cancelled" ? " " + msg["params"]["requestId"].dump() : ""));
    // This server never sets Mcp-Session-Id.
    if (method == "initialize") {
      res.set_content(json({{"jsonrpc", "2.0"}, {"id", msg["id"]},
                            {"result", {{"protocolVersion", "2025-11-25"}, {"capabilities", json::object()},
                                        {"serverInfo", {{"name", "json"}, {"version", "1"}}}}}})
                          .dump(),
                      "application/json");
    } else if (method == "tools/call") {
      // The whole answer comes at the end, headers included.
      std::unique_lock lock(mu);
      // The handler blocks until it is released or 10 s pass, so the client receives no headers
      // while it waits.
      cv.wait_for(lock, 10s, [&] { return release; });
      res.set_content(json({{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"content", json::array()}}}}).dump(),
                      "application/json");
    } else {
      // Notifications, including the cancellation, are acknowledged with 202.
      res.status = 202;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  ASSERT_TRUE(eventually([&] { return server.is_running(); }));

  McpServerConfig config;
  config.Name = "json";
  config.Url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  {
    McpClient client(std::make_unique<HttpTransport>(config), "1.0", nullptr);
    // connect produces the first two recorded lines: initialize and notifications/initialized.
    ASSERT_TRUE(client.connect(Context().withTimeout(20s)).has_value());
    const Context stop = Context().withCancel();
    // The stopper waits for the third line, tools/call, so the cancel lands while the request is
    // in flight and not before it is sent.
    std::thread stopper([&] {
      eventually([&] { return seen.get().size() == 3; });
      stop.cancel();
    });
    auto result = client.callTool("lang", json::object(), stop);
    stopper.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(ErrorKind::Cancelled));
    // The fourth line is the cancellation notice sent to the server.
    EXPECT_TRUE(eventually([&] { return seen.get().size() == 4; }));
    {
      // Releasing the handler lets it return. Otherwise it would hold the server for up to 10 s
      // and delay stop and join.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    client.close();
  }
  server.stop();
  serving.join();
  const std::vector<std::string> want = {"initialize", "notifications/initialized", "tools/call",
                                         "notifications/cancelled 2"};
  EXPECT_EQ(seen.get(), want);
}

}  // namespace
}  // namespace varnix
