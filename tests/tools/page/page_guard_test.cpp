// Where the page check's browser may go, judged without the browser; the
// browser test drives the same rules through real requests.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/page/guard.h"

namespace varnix {
namespace {

TEST(PageGuard, OriginsAreWrittenOneWay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:4000/a/b?c#d", "http://127.0.0.1:4000"},
      {"http://LocalHost/", "http://localhost:80"},
      {"HTTPS://Example.COM/x", "https://example.com:443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ftp://example.com/", ""},
      {"data:text/plain,x", ""},
      {"kein Wort", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(originOf(url), origin) << url;
}

TEST(PageGuard, PageStaysOnItsOriginAndRequestsStayOffThisMachine) {
  const std::string origin = originOf("http://127.0.0.1:4000/index.html");
  const std::string off(kGuardOffOrigin), local(kGuardLocal), unresolved(kGuardUnresolved), notWeb(kGuardNotWeb);
  // What names lead to, as a resolver under an attacker's control may answer.
  const std::map<std::string, std::vector<std::string>> names = {
      {"cdn.example.com", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"intern.example.com", {"10.1.2.3"}},
      {"rebind.example.com", {"93.184.216.34", "127.0.0.1"}},
      {"v6.example.com", {"fd00::5"}},
  };
  const AddressesOf addressesOf = [&](const std::string& host) -> std::optional<std::vector<std::string>> {
    if (auto it = names.find(host); it != names.end()) return it->second;
    return std::nullopt;
  };
  struct Case {
    std::string url;
    bool topLevel;
    std::string refusal;  // "" lets it go
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4000/geheim/seite.html?x=1", true, ""},
      {"http://127.0.0.1:4000/daten.json", false, ""},
      // The page itself goes nowhere else, public or not.
      {"http://127.0.0.1:4001/", true, off},
      {"https://127.0.0.1:4000/", true, off},
      {"https://cdn.example.com/", true, off},
      {"http://localhost:4000/", true, off},
      // Its requests reach nothing on this machine or the home network.
      {"http://127.0.0.1:4001/latest", false, local},
      {"http://127.0.0.2:4000/", false, local},
      {"http://10.0.0.5/", false, local},
      {"http://172.16.0.1/", false, local},
      {"http://192.168.178.1/", false, local},
      {"http://169.254.169.254/latest/meta-data/", false, local},
      {"http://0.0.0.0:4000/", false, local},
      {"http://[::1]:4000/", false, local},
      {"http://[fd12:3456::1]/", false, local},
      {"http://[fe80::1]/", false, local},
      {"http://[::ffff:127.0.0.1]/", false, local},
      {"http://localhost:4000/", false, local},
      {"http://metadata/computeMetadata/v1/", false, local},
      {"http://metadata.google.internal/", false, local},
      {"http://drucker.local/", false, local},
      {"http://app.localhost/", false, local},
      // A name counts by every address it leads to.
      {"http://intern.example.com/", false, local},
      {"http://rebind.example.com/", false, local},
      {"https://v6.example.com/", false, local},
      {"http://unbekannt.example.com/", false, unresolved},
      // Public addresses are fine for what the page loads.
      {"https://cdn.example.com/lib.js", false, ""},
      {"https://93.184.216.34/lib.js", false, ""},
      {"https://[2606:4700::6810:84e5]/lib.js", false, ""},
      {"ftp://cdn.example.com/", false, notWeb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOf(origin, c.url, c.topLevel, addressesOf).value_or(""), c.refusal)
        << c.url << (c.topLevel ? " (Seite)" : "");
  }
}

TEST(PageGuard, LooksNamesUpWithTheSystemUntilTheContextEnds) {
  const auto loopback = lookUpHost(Context::background(), "localhost");
  ASSERT_TRUE(loopback);
  bool found = false;
  for (const std::string& a : *loopback) found = found || a == "127.0.0.1" || a == "::1";
  EXPECT_TRUE(found);
  EXPECT_FALSE(lookUpHost(Context::background(), "name.invalid"));
  const Context ended = Context::background().withCancel();
  ended.cancel();
  EXPECT_FALSE(lookUpHost(ended, "localhost"));
}

}  // namespace
}  // namespace varnix
