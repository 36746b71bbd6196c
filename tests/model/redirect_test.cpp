// Redirects of a model server: followed on the same host, never elsewhere.
#include "model/redirect.h"

#include <gtest/gtest.h>

#include "model/chat_fixture.h"
#include "model/errors.h"

namespace varnix {
namespace {

using namespace fake;
using testing::fakeProfile;
using testing::userSays;

TEST(FollowedRedirect, OnlySameHostAndNeverDownToHttp) {
  const struct {
    std::string from;
    int status;
    std::string location;
    std::string want;  // "" when not followed
  } cases[] = {
      {"http://h.example/v1/models", 301, "https://h.example/v1/models", "https://h.example/v1/models"},
      {"http://h.example:8080/v1/models", 308, "https://h.example:8080/v1/models", "https://h.example:8080/v1/models"},
      {"http://h.example/v1", 302, "/v1/", "http://h.example/v1/"},
      {"http://h.example/a/b", 307, "c", "http://h.example/a/c"},
      {"https://h.example/v1", 303, "https://H.EXAMPLE/v2", "https://H.EXAMPLE/v2"},
      {"https://h.example:443/v1", 301, "https://h.example/v2", "https://h.example/v2"},
      // refused:
      {"https://h.example/v1", 301, "http://h.example/v1", ""},
      {"http://h.example/v1", 301, "https://other.example/v1", ""},
      {"http://h.example/v1", 301, "//other.example/v1", ""},
      {"http://h.example/v1", 301, "http://h.example.evil/v1", ""},
      {"http://h.example/v1", 301, "http://user@other.example/v1", ""},
      {"http://h.example:8080/v1", 301, "http://h.example:9090/v1", ""},
      {"http://h.example:8080/v1", 301, "https://h.example/v1", ""},
      {"https://h.example:8443/v1", 301, "https://h.example/v1", ""},
      {"http://h.example/v1", 301, "ftp://h.example/v1", ""},
      {"http://h.example/v1", 301, "", ""},
      {"http://h.example/v1", 300, "/v2", ""},
      {"http://h.example/v1", 200, "/v2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    EXPECT_EQ(followedRedirect(c.from, c.status, c.location), c.want);
  }
}

TEST(Redirects, ASameHostRedirectIsFollowedWithKeyAndBody) {
  FakeModelServer server;
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  server.route("POST", "/alt/chat/completions", Reply::status(308, "", {{"Location", "/v1/chat/completions"}}));
  server.route("GET", "/alt/models", Reply::status(301, "", {{"Location", origin + "/v1/models"}}));
  server.push(Reply::answer("Hallo"));
  Profile p = fakeProfile(server);
  p.BaseURL = origin + "/alt/";
  p.APIKey = "geheim";
  Client client(p);

  const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(r.error) << r.error->text();
  EXPECT_EQ(r.message.Content, "Hallo");
  auto offers = client.Models(Context());
  ASSERT_TRUE(offers) << offers.error().text();
  EXPECT_EQ(*offers, std::vector<std::string>{"fake-model"});

  const std::vector<Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].path, "/v1/chat/completions");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, seen[0].body);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer geheim");
  EXPECT_EQ(seen[3].path, "/v1/models");
  EXPECT_EQ(seen[3].header("Authorization"), "Bearer geheim");
}

TEST(Redirects, ElsewhereTheKeyDoesNotGoAndTheUserLearnsWhere) {
  FakeModelServer server;
  FakeModelServer other;
  // Another host name for the same machine: another host for the rules.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/v1/chat/completions";
  server.push(Reply::status(302, "", {{"Location", elsewhere}}));
  other.push(Reply::answer("nie"));
  Profile p = fakeProfile(server);
  p.APIKey = "geheim";
  Client client(p);

  const ChatReply r = client.Chat(Context(), userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "Der Server leitet die Anfrage nach " + elsewhere +
                                 " weiter. Dorthin schickt varnix sie nicht: nur zum selben Rechner und nie von https "
                                 "zurück zu http. Trag die Adresse in den Einstellungen ein, wenn sie stimmt.");
  EXPECT_FALSE(retryable(*r.error));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Redirects, ACircleEndsAfterAFewHops) {
  FakeModelServer server;
  server.route("GET", "/a/models", Reply::status(307, "", {{"Location", "/b/models"}}));
  server.route("GET", "/b/models", Reply::status(307, "", {{"Location", "/a/models"}}));
  Profile p = fakeProfile(server);
  p.BaseURL = "http://127.0.0.1:" + std::to_string(server.port()) + "/a";
  auto offers = Client(p).Offers(Context());
  ASSERT_FALSE(offers);
  EXPECT_EQ(offers.error().text(), "Der Server leitet die Anfrage immer weiter (mehr als 5 Weiterleitungen).");
  EXPECT_EQ(server.requests().size(), size_t(kMaxRedirects) + 1);
}

}  // namespace
}  // namespace varnix
