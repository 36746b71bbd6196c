// The browser shell started with the desktop's opener: the opener's command
// line, and the browser's it starts, can be read by every local user in the
// process list. What stands there must not be the token; it is an address that
// opens the pages once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

// The first line the fake opener wrote, once it wrote one.
std::string bridgeLaunchOpened(const std::filesystem::path& log, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

TEST(BridgeLaunch, TheOpenerGetsAnAddressThatOpensThePagesOnceAndNeverTheToken) {
  fake::FakeModelServer model;
  TempDir data;
  TempDir project;
  TempDir bin;
  const std::filesystem::path log = bin / "geoeffnet";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);

  ChildProgram child({{VARNIX_PATH, "--browser"},
                      {{"XDG_CONFIG_HOME", data.path().string()},
                       {"PATH", bin.path().string() + ":" + std::getenv("PATH")},
                       {"VARNIX_BASE_URL", model.baseURL()},
                       {"VARNIX_MODEL", "fake-model"},
                       {"VARNIX_API_KEY", std::nullopt}},
                      project.path().string(),
                      false,
                      ""});
  ASSERT_TRUE(child.waitOut("\n")) << child.err();
  // The first line stays the address with the token, for scripts.
  std::smatch printed;
  const std::string out = child.out();
  ASSERT_TRUE(std::regex_search(out, printed, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)"))) << out;
  const int port = std::stoi(printed[1]);
  const std::string token = printed[2];

  const std::string opened = bridgeLaunchOpened(log, 20s);
  ASSERT_FALSE(opened.empty()) << "the opener never ran\n" << child.err();
  EXPECT_EQ(opened.find(token), std::string::npos) << opened;
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(opened.starts_with(own + "/")) << opened;
  const std::string launch = opened.substr(own.size());

  httplib::Client cli("127.0.0.1", port);
  auto first = cli.Get(launch);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  // The page gets the token in its body, never in its address; no project page may learn it from a Referer.
  EXPECT_NE(first->body.find("bridge.js?token=" + token), std::string::npos) << first->body;
  EXPECT_EQ(first->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");

  auto again = cli.Get(launch);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->body.find(token), std::string::npos);

  child.signal(SIGINT);
  auto code = child.wait(15s);
  ASSERT_TRUE(code.has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(*code, 0) << child.err();
}

}  // namespace
}  // namespace varnix::testing
