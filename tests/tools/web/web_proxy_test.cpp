// web_fetch behind a proxy: the target is judged, not the proxy, and a
// failure says which of the two it was.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "tools/commands_fixture.h"
#include "common/service_settings.h"
#include "support/test_proxy.h"
#include "tools/web/address.h"
#include "tools/web/web_tools.h"
#include "tools/web/web_fixture.h"

namespace varnix {
namespace {

using testing::err;
using testing::ok;
using testing::ProxyEnvironment;

// Only 127.0.0.2 stands in for the internet: the proxy on 127.0.0.1 stays a
// private address, as a company's proxy is.
bool onlyTargetIsPublic(std::string_view ip) { return ip != "127.0.0.2" && privateIP(ip); }
// 127.0.0.1 counts as public too: a proxy the old check would have let through.
bool proxyIsPublic(std::string_view ip) { return ip != "127.0.0.1" && ip != "127.0.0.2" && privateIP(ip); }

// A port nobody listens on.
int closedPort() {
  // Binding to port 0 on loopback lets the kernel pick a free port, getsockname reads that port
  // back, and closing the socket leaves nothing listening on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // sin_port is in network byte order, so ntohs turns it into the plain number used in the proxy
  // URL.
  return ntohs(a.sin_port);
}

// Every test gets a folder-backed toolbox, a loopback site serving /seite and a recording proxy;
// host names reach the site only through serviceSettings().resolve entries.
class WebProxyTest : public ::testing::Test {
 protected:
  testing::ToolboxOnFolder box;
  testing::LoopbackSite site;
  testing::TestProxy proxy;

  void SetUp() override {
    site.server.Get("/seite", [](const auto&, auto& res) {
      res.set_content("<title>Öffentlich</title><p>Hallo von draußen</p>", "text/html; charset=utf-8");
    });
    site.start();
    serviceSettings().resolve = {resolves("seite.example", "127.0.0.2")};
  }
  // serviceSettings() is shared global state, so clearing resolve keeps one test's name overrides
  // from leaking into the next.
  void TearDown() override { serviceSettings().resolve.clear(); }

  std::string resolves(const std::string& host, const std::string& ip) const {
    return host + ":" + std::to_string(site.port()) + ":" + ip;
  }
  std::string at(const std::string& host) const { return "http://" + host + ":" + std::to_string(site.port()) + "/seite"; }
  Result<std::string> fetch(const std::string& address, AddressRule rule) {
    return webFetch(box.tb, Context::background(), address, std::move(rule));
  }
};

TEST_F(WebProxyTest, AProxyOnAPrivateAddressReadsAPublicTarget) {
  ProxyEnvironment env({.http = proxy.address().c_str()});
  const std::string text = ok(fetch(at("seite.example"), onlyTargetIsPublic));
  EXPECT_NE(text.find("Hallo von draußen"), std::string::npos) << text;
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET " + at("seite.example") + " HTTP/1.1")) << heads[0];
}

// proxyIsPublic lets the proxy's address through, so every refusal here comes from the target.
// zwei.example resolves to one public and one private address; it is still refused, and the
// message names the private one.
TEST_F(WebProxyTest, ThroughAProxyTheTargetIsJudgedWhereItsNameLeads) {
  ProxyEnvironment env({.http = proxy.address().c_str()});
  struct Case {
    const char* host;
    const char* resolvesTo;
    const char* names;
  } cases[] = {
      {"intern.example", "192.168.1.20", "intern.example → 192.168.1.20"},
      {"zwei.example", "127.0.0.2,10.0.0.7", "zwei.example → 10.0.0.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    serviceSettings().resolve = {resolves(c.host, c.resolvesTo)};
    EXPECT_EQ(err(fetch(at(c.host), proxyIsPublic)),
              std::string("Adresse liegt im lokalen Netz und ist gesperrt (Ziel ") + c.names + ")");
  }
  // Neither the proxy nor the site saw a request, so the refusal happens before any connection is
  // made.
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_EQ(site.hits, 0);
}

// The NO_PROXY suffix ".example" matches seite.example, so the request skips the proxy and goes
// straight to the site.
TEST_F(WebProxyTest, ATargetInNoProxyIsReadDirectlyAndCheckedAtConnect) {
  ProxyEnvironment env({.http = proxy.address().c_str(), .noProxy = ".example"});
  ok(fetch(at("seite.example"), onlyTargetIsPublic));
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_EQ(site.hits, 1);
}

// The error names the proxy's host and port, not the target, so the user can tell which of the two
// failed.
TEST_F(WebProxyTest, AFailingProxyIsNamedAsTheProxy) {
  const int port = closedPort();
  const std::string dead = "http://127.0.0.1:" + std::to_string(port);
  ProxyEnvironment env({.http = dead.c_str()});
  EXPECT_EQ(err(fetch(at("seite.example"), onlyTargetIsPublic)),
            "Keine Verbindung zum Proxy-Server 127.0.0.1:" + std::to_string(port) + " möglich.");
}

// An https URL goes through a CONNECT tunnel; the proxy answers 403, and the message names the
// proxy, the target host and the status.
TEST_F(WebProxyTest, ATunnelTheProxyRefusesIsNamedWithItsStatus) {
  testing::TestProxy refusing(403);
  ProxyEnvironment env({.https = refusing.address().c_str()});
  // The URL has no port, so the resolve entry has to use 443.
  serviceSettings().resolve = {"seite.example:443:127.0.0.2"};
  EXPECT_EQ(err(fetch("https://seite.example/seite", onlyTargetIsPublic)),
            "Der Proxy-Server 127.0.0.1:" + std::to_string(refusing.port()) +
                " lässt keine Verbindung zu seite.example zu (HTTP 403).");
  ASSERT_EQ(refusing.heads().size(), 1u);
  EXPECT_TRUE(refusing.heads()[0].starts_with("CONNECT seite.example:443 HTTP/1.1"));
}

// The name is resolved locally before the proxy is used, so a name that does not resolve fails
// here and the proxy never sees it.
TEST_F(WebProxyTest, ANameThatDoesNotResolveHereIsNotHandedToTheProxy) {
  ProxyEnvironment env({.http = proxy.address().c_str()});
  EXPECT_EQ(err(fetch(at("nirgends.invalid"), onlyTargetIsPublic)), "Der Rechner nirgends.invalid wurde nicht gefunden.");
  EXPECT_TRUE(proxy.heads().empty());
}

}  // namespace
}  // namespace varnix
