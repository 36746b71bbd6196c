// Which proxy a request takes from the environment, and that a model key
// never crosses a proxy in the clear.
#include <gtest/gtest.h>

#include <memory>

#include "common/service_settings.h"
#include "model/chat_fixture.h"
#include "model/errors.h"
#include "model/proxy_env.h"
#include "support/temp_dir.h"
#include "support/test_proxy.h"

namespace varnix {
namespace {

using testing::ProxyEnvironment;

TEST(ProxyEnvironment, ChoosesAsCurlDoes) {
  struct Case {
    const char* name;
    ProxyEnvironment::Values env;
    const char* url;
    const char* want;
  } cases[] = {
      {"none set", {}, "http://a.example/", ""},
      {"http", {.http = "http://p:3128"}, "http://a.example/", "http://p:3128"},
      {"http_proxy is not for https", {.http = "http://p:3128"}, "https://a.example/", ""},
      {"upper-case HTTP_PROXY is ignored", {.httpUpper = "http://evil:1"}, "http://a.example/", ""},
      {"https lower case", {.https = "http://p:3128"}, "https://a.example/", "http://p:3128"},
      {"https upper case", {.httpsUpper = "http://q:8080"}, "https://a.example/", "http://q:8080"},
      {"lower case first", {.https = "http://p:1", .httpsUpper = "http://q:2"}, "https://a.example/", "http://p:1"},
      {"all_proxy as fallback", {.all = "socks5h://s:1080"}, "https://a.example/", "socks5h://s:1080"},
      {"scheme added", {.http = "p.corp:3128"}, "http://a.example/", "http://p.corp:3128"},
      {"no_proxy domain", {.http = "http://p:1", .noProxy = "example.com"}, "http://www.example.com/", ""},
      {"no_proxy other domain", {.http = "http://p:1", .noProxy = "example.com"}, "http://badexample.com/",
       "http://p:1"},
      {"NO_PROXY upper case", {.http = "http://p:1", .noProxyUpper = "a.example"}, "http://a.example/", ""},
      {"no_proxy star", {.all = "http://p:1", .noProxy = "*"}, "https://a.example/", ""},
      {"no_proxy network", {.http = "http://p:1", .noProxy = "10.0.0.0/8"}, "http://10.2.3.4:8080/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    EXPECT_EQ(environmentProxy(c.url), c.want);
  }
}

TEST(ProxyEnvironment, NoProxyListEntries) {
  struct Case {
    const char* host;
    const char* list;
    bool covered;
  } cases[] = {
      {"a.example.com", "example.com", true},       {"a.example.com", ".example.com", true},
      {"example.com", ".example.com", true},        {"EXAMPLE.com.", "example.COM", true},
      {"notexample.com", "example.com", false},     {"example.com", "a.example.com", false},
      {"x.org", "foo, bar ,x.org", true},           {"x.org", "foo bar x.org", true},
      {"x.org", "", false},                         {"x.org", "*", true},
      {"x.org", "*.org", false},                    {"192.168.1.7", "192.168.0.0/16", true},
      {"192.169.1.7", "192.168.0.0/16", false},     {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},            {"[::1]", "::1", true},
      {"fd00::5", "fd00::/8", true},                {"fe80::5", "fd00::/8", false},
      {"10.0.0.1", "10.0.0.0/99", false},           {"10.0.0.1", "localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(noProxyCovers(c.host, c.list), c.covered) << c.host << " in " << c.list;
}

TEST(ProxyEnvironment, DisplayShowsNoPassword) {
  EXPECT_EQ(proxyDisplay("http://jan:geheim@proxy.corp:3128"), "proxy.corp:3128");
  EXPECT_EQ(proxyDisplay("socks5h://jan:geheim@s:1080"), "s:1080");
  EXPECT_EQ(proxyDisplay("http://jan:ge heim@[kaputt"), "[kaputt");
}

class ModelThroughProxy : public ::testing::Test {
 protected:
  fake::FakeModelServer server;
  testing::TestProxy proxy;

  void TearDown() override { serviceSettings().resolve.clear(); }

  Profile profileAt(const std::string& base, const std::string& key) {
    Profile p = testing::fakeProfile(server);
    p.BaseURL = base;
    p.APIKey = key;
    return p;
  }
  std::string plainBase() const { return "http://modell.example:" + std::to_string(server.port()) + "/v1"; }
};

TEST_F(ModelThroughProxy, AKeyForAnHttpServerIsNotSentThroughAPlainProxy) {
  ProxyEnvironment env({.http = proxy.address().c_str()});
  server.push(fake::Reply::answer("ok"));
  Client client(profileAt(plainBase(), "sk-geheim"));
  const ChatReply reply = client.Chat(Context(), testing::userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->text(),
            "Der Schlüssel für modell.example:" + std::to_string(server.port()) +
                " ginge unverschlüsselt über den Proxy-Server 127.0.0.1:" + std::to_string(proxy.port()) +
                ", darum schickt varnix die Anfrage nicht. Abhilfe: die Adresse mit https:// angeben oder "
                "modell.example in no_proxy eintragen.");
  EXPECT_FALSE(retryable(*reply.error));
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_TRUE(server.chatRequests().empty());
}

TEST_F(ModelThroughProxy, WithoutAKeyTheRequestGoesThroughTheProxy) {
  ProxyEnvironment env({.http = proxy.address().c_str()});
  server.push(fake::Reply::answer("über den Proxy"));
  Client client(profileAt(plainBase(), ""));
  const ChatReply reply = client.Chat(Context(), testing::userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(reply.error) << reply.error->text();
  EXPECT_EQ(reply.message.Content, "über den Proxy");
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("POST " + plainBase() + "/chat/completions HTTP/1.1")) << heads[0];
}

TEST_F(ModelThroughProxy, NoProxyLetsTheKeyGoStraightToTheServer) {
  ProxyEnvironment env({.http = proxy.address().c_str(), .noProxy = "modell.example"});
  serviceSettings().resolve = {"modell.example:" + std::to_string(server.port()) + ":127.0.0.1"};
  server.push(fake::Reply::answer("direkt"));
  Client client(profileAt(plainBase(), "sk-geheim"));
  const ChatReply reply = client.Chat(Context(), testing::userSays("Hi"), {}, nullptr);
  ASSERT_FALSE(reply.error) << reply.error->text();
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_EQ(server.chatRequests().at(0).header("Authorization"), "Bearer sk-geheim");
}

TEST(ModelThroughTunnel, AnHttpsServerIsReachedThroughCONNECTAndARefusalNamesTheProxy) {
  testing::TestProxy proxy(403);
  ProxyEnvironment env({.https = proxy.address().c_str()});
  Profile p;
  p.BaseURL = "https://modell.example/v1";
  p.Model = "m";
  p.APIKey = "sk-geheim";
  Client client(p);
  const ChatReply reply = client.Chat(Context(), testing::userSays("Hi"), {}, nullptr);
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->text(), "Der Proxy-Server 127.0.0.1:" + std::to_string(proxy.port()) +
                                     " lässt keine Verbindung zu modell.example zu (HTTP 403).");
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT modell.example:443 HTTP/1.1")) << heads[0];
  EXPECT_EQ(heads[0].find("geheim"), std::string::npos);
}

}  // namespace
}  // namespace varnix
