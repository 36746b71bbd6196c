/*
 * Tests homeCall against a local FakeModelServer. It sends a JSON body with a JSON content type,
 * adds a bearer token only when one is given, and returns the decoded answer, which is null for an
 * empty body. Error replies become Errors with a HomeError payload holding the status; their text
 * is the body's error message, in either capitalisation, or a generic text naming the status. An
 * unreachable host, an unreadable body and an expired Context each give their own error.
 */
#include "model/home_call.h"

#include <gtest/gtest.h>

#include "fakes/fake_model.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using namespace fake;

// Builds a loopback URL on the fake server's port.
std::string address(const FakeModelServer& s, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(s.port()) + std::string(path);
}

TEST(HomeCall, SendsBodyAndTokenAndDecodesTheAnswer) {
  FakeModelServer server;
  server.route("POST", "/v1/verbinden", Reply::status(200, R"({"schluessel":"vx-1","kontext":32768})"));
  // An empty token means no Authorization header is sent, and the body keeps < and & unescaped.
  auto answer = homeCall(Context(), "POST", address(server, "/v1/verbinden"), "",
                         json{{"code", "c"}, {"verifier", "<v&>"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ((*answer)["schluessel"], "vx-1");
  const Request req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_FALSE(req.hasHeader("Authorization"));
  EXPECT_EQ(req.body, R"({"code":"c","verifier":"<v&>"})");

  server.route("DELETE", "/v1/verbinden", Reply::status(200, ""));
  // An empty 200 body decodes as a null json value, not as an error.
  auto gone = homeCall(Context(), "DELETE", address(server, "/v1/verbinden"), "vx-1");
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_TRUE(gone->is_null());
  EXPECT_EQ(server.requests().at(1).method, "DELETE");
  EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer vx-1");
}

TEST(HomeCall, ErrorAnswersBecomeTheirTexts) {
  // A non-empty message from the body is used as the text. An empty message, or a body that is not
  // JSON, falls back to the generic text with the status.
  struct Case {
    Reply reply;
    int status;
    std::string text;
  } cases[] = {
      {Reply::status(401, R"({"error":{"message":"Schlüssel unbekannt"}})"), 401, "Schlüssel unbekannt"},
      {Reply::status(402, R"({"Error":{"Message":"Kein Guthaben"}})"), 402, "Kein Guthaben"},
      {Reply::status(500, R"({"error":{"message":""}})"), 500, "Die Zentrale meldet einen Fehler (HTTP 500)."},
      {Reply::status(502, "<html>Bad Gateway</html>"), 502, "Die Zentrale meldet einen Fehler (HTTP 502)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FakeModelServer server;
    server.route("GET", "/v1/guthaben", c.reply);
    auto r = homeCall(Context(), "GET", address(server, "/v1/guthaben"), "vx-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    ASSERT_NE(r.error().payload<HomeError>(), nullptr);
    EXPECT_EQ(r.error().payload<HomeError>()->status, c.status);
  }
}

TEST(HomeCall, UnreachableUnreadableAndStopped) {
  // Nothing is expected to listen on loopback port 1, so the dial fails and the error keeps that
  // failure as its cause.
  auto none = homeCall(Context(), "GET", "http://127.0.0.1:1/konto/api/info", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Die Zentrale ist nicht erreichbar.");
  EXPECT_NE(none.error().cause(), nullptr);

  FakeModelServer server;
  server.route("GET", "/konto/api/info", Reply::status(200, "kein json"));
  auto bad = homeCall(Context(), "GET", address(server, "/konto/api/info"), "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("Die Antwort der Zentrale ist unlesbar: ")) << bad.error().text();

  server.route("GET", "/v1/suche", Reply::silent(30s));
  // The silent reply holds for 30 seconds, so the 100 ms deadline must end the call first and
  // surface as DeadlineExceeded.
  const Context stopped = Context().withTimeout(100ms);
  auto slow = homeCall(stopped, "GET", address(server, "/v1/suche"), "vx");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is(ErrorKind::DeadlineExceeded));
}

}  // namespace
}  // namespace varnix
