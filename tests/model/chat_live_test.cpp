// ChatLive around one request: second attempts, the silence watchdog, stop, transport failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/service_settings.h"
#include "model/chat_fixture.h"
#include "model/errors.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using namespace fake;
using Clock = std::chrono::steady_clock;
using testing::fakeProfile;
using testing::userSays;

// A 400 naming an unrecognised reasoning argument makes the client resend the request without any
// reasoning keys and stay that way. plain() turns true, and the second Chat also omits the keys,
// so three requests arrive: refused, retried, later call.
TEST(ChatLive, RefusedReasoningKeysAreDroppedForTheClientsLife) {
  FakeModelServer server;
  server.push({Reply::status(400, R"({"error":{"message":"Unrecognized request argument supplied: thinking_budget_tokens"}})"),
               Reply::answer("Ohne"), Reply::answer("Wieder ohne")});
  Profile p = fakeProfile(server);
  // With Think "low", the first request carries reasoning_effort "low" and thinking_budget_tokens
  // 800.
  p.Think = "low";
  Client client(p);

  const ChatReply first = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(first.error) << first.error->text();
  EXPECT_EQ(first.message.Content, "Ohne");
  EXPECT_TRUE(client.plain());
  const ChatReply second = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(second.error);

  const auto sent = server.chatRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].json()["reasoning_effort"], "low");
  EXPECT_EQ(sent[0].json()["thinking_budget_tokens"], 800);
  for (size_t i : {1, 2}) {
    EXPECT_FALSE(sent[i].json().contains("reasoning_effort")) << i;
    EXPECT_FALSE(sent[i].json().contains("thinking_budget_tokens")) << i;
    EXPECT_FALSE(sent[i].json().contains("reasoning_budget_message")) << i;
  }
}

// Only refusals tied to reasoning get a second attempt. A 422 with a level set and a 503 with code
// no_worker_supports_features are retried. A 400 with no level, a 400 about context length, and a
// 500 are not.
TEST(ChatLive, WhichRefusalsGetASecondAttempt) {
  struct Case {
    const char* name;
    std::string think;
    Reply refusal;
    bool retried;
  } cases[] = {
      {"422 with reasoning", "medium", Reply::status(422, "unprocessable"), true},
      {"horde feature code", "low",
       Reply::status(503, R"({"error":{"message":"x","code":"no_worker_supports_features"}})"), true},
      {"400 without reasoning level", "", Reply::status(400, "bad request"), false},
      {"400 context full", "low",
       Reply::status(400, R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})"), false},
      {"500 with reasoning", "low", Reply::status(500, "boom"), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer server;
    server.push({c.refusal, Reply::answer("ok")});
    Profile p = fakeProfile(server);
    p.Think = c.think;
    Client client(p);
    const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
    // The fake's second reply is "ok", so a missing error, plain() being true, and a second
    // request all mean the same thing: a retry happened.
    EXPECT_EQ(!r.error, c.retried);
    EXPECT_EQ(client.plain(), c.retried);
    EXPECT_EQ(server.chatRequests().size(), c.retried ? 2u : 1u);
  }
}

// A 403 KudosUpfront offering 2048 tokens while MaxTokens is 4096 lowers the profile's MaxTokens
// to 2048 and resends once with max_tokens 2048.
TEST(ChatLive, HordeKudosAllowanceLowersTheAnswerLimitOnce) {
  const std::string kudos =
      R"({"error":{"message":"Due to heavy demand, we can only serve up to 2048 tokens without kudos upfront.","code":"KudosUpfront"}})";
  FakeModelServer server;
  server.push({Reply::status(403, kudos), Reply::answer("kurz")});
  Profile p = fakeProfile(server);
  p.MaxTokens = 4096;
  Client client(p);
  const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(client.profile().MaxTokens, 2048);
  const auto sent = server.chatRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json()["max_tokens"], 4096);
  EXPECT_EQ(sent[1].json()["max_tokens"], 2048);

  // An allowance that is not below the limit changes nothing.
  FakeModelServer again;
  // Only the refusal is queued. With the allowance equal to the limit there is no resend, the
  // error comes back, and exactly one request arrives.
  again.push(Reply::status(403, kudos));
  Profile q = fakeProfile(again);
  q.MaxTokens = 2048;
  Client small(q);
  const ChatReply refused = small.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(small.profile().MaxTokens, 2048);
  EXPECT_EQ(again.chatRequests().size(), 1u);
}

// With idle at 200 ms, both replies end in about that time with kSilenceText and are not
// retryable. The first reply sends nothing for 30 s; the second sends "a" and then stalls 30 s.
// The 180 ms floor shows the watchdog waited close to its idle time, and the 3 s ceiling shows it
// did not wait for the server.
TEST(ChatLive, SilenceLongerThanIdleEndsTheCall) {
  FakeModelServer server;
  server.push(Reply::silent(30s));
  server.push(Reply::stream({text("a"), text("b").after(30s)}));
  Client client(fakeProfile(server));
  client.idle = 200ms;

  for (int i = 0; i < 2; ++i) {
    const auto begin = Clock::now();
    const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text(), kSilenceText);
    EXPECT_FALSE(retryable(*r.error));
    EXPECT_GE(took, 180ms);
    EXPECT_LT(took, 3s);
  }
}

// Eight comments 100 ms apart make 800 ms, more than idle's 300 ms, but no single gap exceeds it.
// So comment lines must reset the watchdog.
TEST(ChatLive, CommentLinesKeepASlowCallAlive) {
  FakeModelServer server;
  std::vector<Step> steps;
  for (int i = 0; i < 8; ++i) steps.push_back(comment("keep-alive").after(100ms));
  steps.push_back(text("endlich"));
  steps.push_back(finish("stop"));
  server.push(Reply::stream(std::move(steps)));
  Client client(fakeProfile(server));
  client.idle = 300ms;
  const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.message.Content, "endlich");
}

// Cancelling 50 ms after the first text ends ChatLive at once with a non-retryable Cancelled
// error, while keeping the text received so far.
TEST(ChatLive, StopMidStreamEndsAtOnce) {
  FakeModelServer server;
  server.push(Reply::stream({start(), text("Anfang"), text("nie").after(30s)}));
  Client client(fakeProfile(server));
  const Context turn = Context().withCancel();
  std::atomic<Clock::rep> cancelledAt{0};
  std::thread stopper;
  Live live;
  // The stopper starts from the first text, so the cancel lands mid-stream while the next chunk is
  // still 30 s away.
  live.Text = [&](std::string_view) {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      cancelledAt = Clock::now().time_since_epoch().count();
      turn.cancel();
    });
  };
  const ChatReply r = client.ChatLive(turn, userSays("Hi"), {}, live);
  const auto returned = Clock::now();
  stopper.join();
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(ErrorKind::Cancelled));
  EXPECT_FALSE(retryable(*r.error));
  EXPECT_EQ(r.message.Content, "Anfang");
  // The stop itself takes well under 100 ms; the bound is wide so that a loaded machine's
  // scheduling cannot fail the test, while a stop that waits for the stream still does.
  EXPECT_LT(returned - Clock::time_point(Clock::duration(cancelledAt.load())), 1s);
}

// The 150 ms deadline passes while the server stays silent, so the call returns DeadlineExceeded
// within 2 s instead of after 30 s.
TEST(ChatLive, StopWhileWaitingForTheFirstByte) {
  FakeModelServer server;
  server.push(Reply::silent(30s));
  Client client(fakeProfile(server));
  const Context turn = Context().withTimeout(150ms);
  const auto begin = Clock::now();
  const ChatReply r = client.ChatLive(turn, userSays("Hi"), {}, {});
  EXPECT_LT(Clock::now() - begin, 2s);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->is(ErrorKind::DeadlineExceeded));
}

// A loopback port nobody listens on.
int closedPort() {
  // Binding to port 0 (addr is zeroed) lets the kernel choose a free loopback port. getsockname
  // reads which one, and after close nothing listens there, so connections are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Refused connections get their own texts. A profile that is not an account names host:port and
// asks about the server and the SSH tunnel. An account profile at the home URL names the service.
// Each error keeps its cause and stays retryable.
TEST(ChatLive, UnreachableServersGetTheirTexts) {
  const std::string port = std::to_string(closedPort());
  // The home service answers (or rather does not) on the closed port too.
  const std::string oldHome = serviceSettings().homeURL;
  // Points the home URL at the same closed port so that the third case counts as the home service;
  // the old value is restored at the end of the table.
  serviceSettings().homeURL = "http://127.0.0.1:" + port;
  std::string otherPort = port;
  while (otherPort == port) otherPort = std::to_string(closedPort());
  struct Case {
    std::string base;
    bool account;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/v1/", false,
       "Der Modell-Server auf 127.0.0.1:" + port + " ist nicht erreichbar. Läuft er, und ist der SSH-Tunnel noch offen?"},
      {"http://localhost:" + port + "/v1", false,
       "Der Modell-Server auf localhost:" + port + " ist nicht erreichbar. Läuft er, und ist der SSH-Tunnel noch offen?"},
      {"http://127.0.0.1:" + port + "/v1", true, "Der varnix-Dienst ist nicht erreichbar."},
      // An account profile whose address was put elsewhere (VARNIX_BASE_URL)
      // speaks of the server it called.
      {"http://127.0.0.1:" + otherPort + "/v1", true,
       "Der Modell-Server auf 127.0.0.1:" + otherPort +
           " ist nicht erreichbar. Läuft er, und ist der SSH-Tunnel noch offen?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Profile p;
    p.BaseURL = c.base;
    p.Account = c.account;
    Client client(p);
    const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->text(), c.want);
    ASSERT_NE(r.error->cause(), nullptr);
    EXPECT_TRUE(retryable(*r.error));
  }
  serviceSettings().homeURL = oldHome;

  // A host elsewhere keeps the transport's own text, for an account profile too.
  Profile far;
  far.Account = true;
  far.BaseURL = "http://name-that-does-not-exist.invalid/v1";
  // The reserved .invalid domain never resolves, so this checks the host-not-found text for an
  // account profile.
  const ChatReply r = Client(far).Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "Der Rechner name-that-does-not-exist.invalid wurde nicht gefunden.");
}

}  // namespace
}  // namespace varnix
