// The window's view of model servers on this machine, and making one the active profile.
#include <gtest/gtest.h>

#include "app/app_rig.h"
#include "app/services_at.h"
#include "fakes/server_kinds.h"

namespace varnix::testing {
namespace {

using namespace fake;
using ojson = nlohmann::ordered_json;

std::string portOf(const FakeModelServer& s) { return std::to_string(s.port()); }

class LocalServersApp : public ::testing::Test {
 protected:
  ServicesAt services;
  AppRig rig;
  FakeModelServer llama;
  FakeModelServer plain;

  LocalServersApp() {
    likeLlama(llama, 131072);
    modelsOnly(plain, {"coder", "chat"});
  }

  Config settings() { return rig.app->GetSettings(); }
};

TEST_F(LocalServersApp, FoundServersInTheWindowsShape) {
  FakeModelServer tiny;
  // Too small to be believed: reported as unknown, as the profile would not take it either.
  likeLlama(tiny, 1000);
  serviceSettings().localPorts = {closedPort(), llama.port(), plain.port(), tiny.port()};

  auto found = rig.call("LocalServers");
  ASSERT_TRUE(found) << found.error().text();
  const ojson expected = {{"servers",
                           {{{"address", llama.baseURL()}, {"kind", "llama.cpp"}, {"models", {"fake-model"}}, {"context", 131072}},
                            {{"address", plain.baseURL()}, {"kind", ""}, {"models", {"coder", "chat"}}, {"context", 0}},
                            {{"address", tiny.baseURL()}, {"kind", "llama.cpp"}, {"models", {"fake-model"}}, {"context", 0}}}}};
  EXPECT_EQ(*found, expected);

  serviceSettings().localPorts = {};
  EXPECT_EQ(*rig.call("LocalServers"), (ojson{{"servers", ojson::array()}}));
}

TEST_F(LocalServersApp, AFoundServerBecomesTheActiveProfile) {
  auto made = rig.call("UseLocalServer", json::array({llama.baseURL() + "/", "fake-model"}));
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)["name"], "llama.cpp");
  EXPECT_EQ((*made)["base_url"], llama.baseURL());
  EXPECT_EQ((*made)["context_tokens"], 131072);
  EXPECT_EQ((*made)["max_tokens"], 8192);

  const Config stored = loadConfig().config;
  EXPECT_EQ(stored.Active, "llama.cpp");
  ASSERT_EQ(stored.Profiles.size(), 2u);
  EXPECT_EQ(stored.Profiles[1], settings().Profiles[1]);
  EXPECT_EQ(stored.Profiles[0].Name, "Test");

  // A server without a stated size gets the usual one, which its first check may replace.
  auto second = rig.call("UseLocalServer", json::array({plain.baseURL(), "chat"}));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ((*second)["name"], "Lokaler Server");
  EXPECT_EQ((*second)["context_tokens"], 32768);
  EXPECT_EQ((*second)["max_tokens"], 8192);
  EXPECT_EQ(settings().Active, "Lokaler Server");
}

TEST_F(LocalServersApp, TheSameAddressAgainChangesItsProfileAndANameIsNeverTakenTwice) {
  ASSERT_TRUE(rig.call("UseLocalServer", json::array({plain.baseURL(), "coder"})));
  ASSERT_TRUE(rig.call("UseLocalServer", json::array({plain.baseURL(), "chat"})));
  ASSERT_EQ(settings().Profiles.size(), 2u);
  EXPECT_EQ(settings().Profiles[1].Model, "chat");

  FakeModelServer other;
  modelsOnly(other, {"coder"});
  auto made = rig.call("UseLocalServer", json::array({other.baseURL(), "coder"}));
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ((*made)["name"], "Lokaler Server (Port " + portOf(other) + ")");
  EXPECT_EQ(settings().Profiles.size(), 3u);
  EXPECT_EQ(settings().Active, (*made)["name"].get<std::string>());
}

TEST_F(LocalServersApp, RefusalsLeaveTheSettingsAlone) {
  const Config before = settings();
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";
  FakeModelServer untouched;
  const std::string outside = "http://0.0.0.0:" + portOf(untouched) + "/v1";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {plain.baseURL(), "unbekannt", "Dieses Modell gibt es nicht."},
      {plain.baseURL(), "  ", "Dieses Modell gibt es nicht."},
      {closed, "coder", "Unter " + closed + " antwortet kein Modell-Server auf diesem Rechner."},
      {outside, "coder", "Unter " + outside + " antwortet kein Modell-Server auf diesem Rechner."},
      {"ftp://127.0.0.1/v1", "coder", "Die Server-Adresse muss mit http:// oder https:// beginnen."},
  };
  for (const auto& [address, model, text] : cases) {
    auto made = rig.call("UseLocalServer", json::array({address, model}));
    ASSERT_FALSE(made) << address << " " << model;
    EXPECT_EQ(made.error().text(), text);
  }
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(loadConfig().config, before);
  // 0.0.0.0 would reach it: refused before a connection was made.
  EXPECT_TRUE(untouched.requests().empty());
}

}  // namespace
}  // namespace varnix::testing
