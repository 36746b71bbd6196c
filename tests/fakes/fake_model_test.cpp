/*
 * Tests the fake model server in process and as its stand-alone program. postChat posts to the
 * chat path with a content receiver that stamps each arriving piece with its time since the
 * request began, so tests can check order, delays, and whether the body ended cleanly. The
 * in-process tests queue replies with push and check bodies, statuses, timing, the request record,
 * and that stop cuts a long delay short. The script test runs every step and reply form through
 * scriptFromJson. The last test forks and runs the built server program, reads its base address
 * from a pipe, drives it through the control paths and stops it with SIGTERM.
 */
#include "fakes/fake_model.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "fakes/script.h"
#include "support/temp_dir.h"

namespace varnix::fake {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Piece {
  // Time since the request started, not since the previous piece, so delays are measured from one
  // fixed point.
  Clock::duration at;
  std::string bytes;
};

struct Received {
  int status = 0;
  std::string body;
  std::vector<Piece> pieces;
  bool clean = false;  // the body ended properly
};

// POSTs to the chat path and notes when each piece of the body arrived.
Received postChat(int port, const std::string& body, const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", port);
  // A ten-second read timeout bounds any test whose server would otherwise never send.
  client.set_read_timeout(10, 0);
  Received out;
  const auto begin = Clock::now();
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/chat/completions";
  req.headers = headers;
  req.body = body;
  req.set_header("Content-Type", "application/json");
  // One call per read from the socket, so a piece may hold several steps that were written close
  // together.
  req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
    out.pieces.push_back({Clock::now() - begin, std::string(data, len)});
    out.body.append(data, len);
    return true;
  };
  auto res = client.send(req);
  // A failed send, as when the server closes mid-body, leaves `res` empty; cut and silent replies
  // therefore report clean as false and status 0.
  out.clean = static_cast<bool>(res);
  if (res) out.status = res->status;
  return out;
}

TEST(FakeModelServer, StepsArriveInOrderWithTheirDelays) {
  FakeModelServer server;
  server.push(Reply::stream({text("Hal"), text("lo").after(300ms), finish("stop")}));
  const Received got = postChat(server.port(), "{}");
  ASSERT_TRUE(got.clean);
  EXPECT_EQ(got.status, 200);
  // Steps arrive in order, followed by "data: [DONE]" because Reply::stream keeps withDone on.
  EXPECT_EQ(got.body, text("Hal").bytes + text("lo").bytes + finish("stop").bytes + "data: [DONE]\n\n");
  // The delayed step is a separate write that comes only after its wait.
  ASSERT_GE(got.pieces.size(), 2u);
  // Only "Hal" can be in the first piece, since "lo" is written only after its 300 ms wait.
  EXPECT_EQ(got.pieces[0].bytes, text("Hal").bytes);
  // Measured from the request's start: a late first piece cannot shorten what is measured.
  EXPECT_GE(got.pieces[1].at, 290ms);
}

TEST(FakeModelServer, CutOffEndsTheConnectionMidBody) {
  FakeModelServer server;
  server.push(Reply::cutOff({text("Hal")}));
  // Queued replies are served in order, so the first post gets the cut stream and the second the
  // clean one.
  server.push(Reply::withoutDone({text("Hal")}));
  const Received cut = postChat(server.port(), "{}");
  // The bytes sent before the break still arrive even though the body never ends properly.
  EXPECT_FALSE(cut.clean);
  EXPECT_EQ(cut.body, text("Hal").bytes);
  const Received ended = postChat(server.port(), "{}");
  EXPECT_TRUE(ended.clean);
  EXPECT_EQ(ended.body, text("Hal").bytes);
}

TEST(FakeModelServer, SilenceSendsNoByteForItsTime) {
  FakeModelServer server;
  server.push(Reply::silent(400ms));
  const auto begin = Clock::now();
  const Received got = postChat(server.port(), "{}");
  // The bound sits a little under the 400 ms silence.
  EXPECT_GE(Clock::now() - begin, 380ms);
  EXPECT_FALSE(got.clean);
  EXPECT_TRUE(got.body.empty());
}

TEST(FakeModelServer, RecordsRequestsAndServesRepliesInOrder) {
  FakeModelServer server;
  // The vector overload keeps order: the 503 answers the first post, the answer the second.
  server.push({Reply::status(503, R"({"error":{"message":"busy"}})", {{"Retry-After", "7"}}), Reply::answer("Hallo")});

  httplib::Client client("127.0.0.1", server.port());
  auto first = client.Post("/v1/chat/completions", {{"Authorization", "Bearer k1"}}, R"({"n":1})", "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->get_header_value("Retry-After"), "7");
  EXPECT_EQ(first->body, R"({"error":{"message":"busy"}})");

  const Received second = postChat(server.port(), R"({"n":2})");
  EXPECT_NE(second.body.find("\"content\":\"Hallo\""), std::string::npos);

  // The queue is empty now, so this chat gets the server's 500.
  auto third = client.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 500);
  auto models = client.Get("/v1/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(nlohmann::json::parse(models->body)["data"][0]["id"], "fake-model");

  const auto all = server.requests();
  // Four records: three chat posts, including the one that got 500, and the models GET.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].header("authorization"), "Bearer k1");
  EXPECT_EQ(all[0].json()["n"], 1);
  EXPECT_EQ(all[1].json()["n"], 2);
  EXPECT_EQ(all[3].method, "GET");
  EXPECT_EQ(server.chatRequests().size(), 3u);
  EXPECT_EQ(server.pending(), 0u);
}

TEST(FakeModelServer, StopEndsALongDelayAtOnce) {
  auto server = std::make_unique<FakeModelServer>();
  // The 60 s delay is far beyond the 3 s bound below, so only stop can end it in time.
  server->push(Reply::stream({text("a"), text("b").after(60s)}));
  std::thread client([port = server->port()] { postChat(port, "{}"); });
  // Waiting until the request is recorded, then a short sleep, places stop while the stream is
  // inside its long pause.
  ASSERT_TRUE(server->waitForRequests(1, 5s));
  std::this_thread::sleep_for(50ms);
  const auto begin = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - begin, 3s);
  // The client's post returns once stop ends the connection, so the join does not wait out the
  // delay.
  client.join();
}

TEST(FakeModelScript, ReadsEveryStepAndReplyForm) {
  const auto script = scriptFromJson(ojson::parse(R"({
    "replies": [
      {"stream": [{"start": true}, {"reasoning": "r", "member": "reasoning"}, {"text": "t", "delay_ms": 5},
                  {"tool": {"index": 1, "id": "c1", "name": "read_file", "arguments": "{}"}},
                  {"progress": {"total": 9000, "cache": 0, "processed": 10}}, {"queue": 2},
                  {"error": {"message": "m", "code": "queue_unavailable"}}, {"error": {"message": "m", "code": 500}},
                  {"comment": "ping"}, {"data": {"x": 1}}, {"raw": "zz"}, {"finish": "stop"},
                  {"usage": {"prompt": 3, "completion": 4, "per_second": 5.5}}], "done": false},
      {"stream": [{"text": "x"}], "cut": true},
      {"answer": "Hallo"},
      {"status": 429, "headers": {"Retry-After": "3"}, "body": {"error": {"message": "slow"}}},
      {"silence_ms": 20},
      {"json": {"choices": []}}
    ],
    "models": ["a", "b"],
    "props": {"n_ctx": 4096, "vision": true}
  })"));
  ASSERT_TRUE(script) << script.error().text();
  ASSERT_EQ(script->replies.size(), 6u);
  const Reply& s = script->replies[0];
  // Thirteen steps, one for each entry of the first stream, in the order given.
  ASSERT_EQ(s.steps.size(), 13u);
  EXPECT_FALSE(s.withDone);
  EXPECT_EQ(s.steps[1].bytes, reasoning("r", "reasoning").bytes);
  EXPECT_EQ(s.steps[2].delay, 5ms);
  EXPECT_EQ(s.steps[3].bytes, toolCall(1, "c1", "read_file", "{}").bytes);
  EXPECT_EQ(s.steps[6].bytes, error("m", "queue_unavailable").bytes);
  EXPECT_EQ(s.steps[7].bytes, error("m", 500).bytes);
  // A "raw" step is sent byte for byte.
  EXPECT_EQ(s.steps[10].bytes, "zz");
  EXPECT_EQ(s.steps[12].bytes, usage(3, 4, 5.5).bytes);
  EXPECT_TRUE(script->replies[1].cut);
  EXPECT_EQ(script->replies[3].statusCode, 429);
  EXPECT_EQ(script->replies[3].headers.at(0).second, "3");
  EXPECT_EQ(script->replies[4].kind, Reply::Kind::Silence);
  EXPECT_EQ(script->replies[5].kind, Reply::Kind::Plain);
  // The "n_ctx" given in the script appears under default_generation_settings in the props body.
  EXPECT_EQ((*script->props)["default_generation_settings"]["n_ctx"], 4096);

  // An unknown step key and a reply of no known form both make the whole script fail.
  EXPECT_FALSE(scriptFromJson(ojson::parse(R"({"replies": [{"stream": [{"bogus": 1}]}]})")));
  EXPECT_FALSE(scriptFromJson(ojson::parse(R"({"replies": [{"nothing": 1}]})")));
}

// The program as the browser tests start it: script file, port 0, base address on stdout.
TEST(FakeModelProgram, ServesItsScriptAndTheControlPaths) {
  testing::TempDir dir;
  {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the child reads it.
    std::ofstream(dir / "script.json") << R"({"replies": [{"answer": "Erste"}], "models": ["m1"]})";
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, stdout becomes the pipe's write end before exec; _exit(127) runs only if exec
  // fails.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const std::string script = (dir / "script.json").string();
    ::execl(FAKE_MODEL_SERVER_PATH, "fake-model-server", script.c_str(), "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent closed its write end first, so fgets sees end of file rather than hanging if the
  // child dies before printing.
  FILE* stream = ::fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  std::fclose(stream);
  // Drops the trailing newline from the printed address.
  const std::string base(line, std::strlen(line) - 1);
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:") && base.ends_with("/v1")) << base;
  const int port = std::stoi(base.substr(17));

  httplib::Client client("127.0.0.1", port);
  auto models = client.Get("/v1/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(nlohmann::json::parse(models->body)["data"][0]["id"], "m1");
  auto added = client.Post("/_fake/replies", R"([{"answer": "Zweite"}])", "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 204);
  // A rejected list appends nothing, so the two chats below still get "Erste" and then "Zweite".
  EXPECT_EQ(client.Post("/_fake/replies", R"([{"nope": 1}])", "application/json")->status, 400);
  EXPECT_NE(postChat(port, R"({"q":1})").body.find("Erste"), std::string::npos);
  EXPECT_NE(postChat(port, R"({"q":2})").body.find("Zweite"), std::string::npos);
  auto record = client.Get("/_fake/requests");
  ASSERT_TRUE(record);
  const auto list = nlohmann::json::parse(record->body);
  ASSERT_EQ(list.size(), 3u);  // models and two chats; control calls are not recorded
  EXPECT_EQ(list[2]["json"]["q"], 2);
  EXPECT_EQ(list[2]["path"], "/v1/chat/completions");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The program blocks SIGTERM and takes it through sigwait, so it stops the server and exits with
  // status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace varnix::fake
