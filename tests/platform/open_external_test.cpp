// The desktop's opener from the window's "open": web addresses reach it, a
// file, a launcher or another scheme never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/open_external.h"
#include "platform/process_probe.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

std::vector<std::string> openerLines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OpenWebAddress, OnlyWebAddressesReachTheOpener) {
  TempDir bin;
  const std::filesystem::path log = bin / "geoeffnet";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());

  struct Case {
    std::string address;
    bool web;
  };
  const Case cases[] = {
      {"https://example.org/konto", true},
      {"HTTP://127.0.0.1:8080/", true},
      {"/tmp/angriff.desktop", false},
      {"file:///tmp/angriff.desktop", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"http:/example.org", false},
      {"https://", false},
      {"http:///etc/passwd", false},
      {"-h", false},
      {"", false},
  };
  std::vector<std::string> opened;
  for (const Case& c : cases) {
    EXPECT_EQ(isWebAddress(c.address), c.web) << c.address;
    auto result = openWebAddress(c.address);
    EXPECT_EQ(result.has_value(), c.web) << c.address;
    if (c.web) {
      opened.push_back(c.address);
    } else {
      EXPECT_EQ(result.error().text(), "Nur Webadressen (http, https) lassen sich im Browser öffnen.") << c.address;
    }
  }
  // The opener runs on its own; only the web addresses ever reach it.
  eventually([&] { return openerLines(log).size() >= opened.size(); }, std::chrono::seconds(10));
  std::vector<std::string> seen = openerLines(log);
  std::sort(seen.begin(), seen.end());
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(seen, opened);
}

// The desktop window lets only this machine's pages load inside it; an
// address that merely begins like one must not pass.
TEST(OpenExternal, LoopbackAddressesAreThisMachineOnly) {
  struct Case {
    std::string_view address;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173/", true},
      {"https://localhost:8443/app?x=1", true},
      {"http://[::1]:3000/", true},
      {"http://localhost", true},
      {"http://127.0.0.1:1@example.org/", false},
      {"http://localhost@example.org/", false},
      {"http://127.0.0.1.example.org/", false},
      {"http://localhost.example.org:80/", false},
      {"http://127.0.0.1:80x/", false},
      {"http://127.0.0.1:/", false},
      {"http://127.0.0.1\\@example.org/", true},  // a backslash ends the host, as browsers read it
      {"ftp://127.0.0.1/", false},
      {"http://example.org/http://127.0.0.1/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackWebAddress(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace varnix::testing
