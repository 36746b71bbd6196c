// GitHub's addresses come from the environment (an Enterprise server, a fake)
// and the access token reaches only https or this machine.
#include <gtest/gtest.h>

#include "versions/git_prefs.h"
#include "versions/github_address.h"
#include "app_rig.h"
#include "git_fixture.h"
#include "github_fakes.h"
#include "services_at.h"
#include "support/git_plants.h"

namespace varnix::testing {
namespace {

constexpr std::string_view kGhAddressToken = "gho_addresstoken00000000000000000000000000";

TEST(GitHubAddress, EnvironmentNamesTheServer) {
  {
    ScopedEnv api{"VARNIX_GITHUB_API_URL", " https://ghe.firma.example/api/v3/ "};
    ScopedEnv web{"VARNIX_GITHUB_URL", "https://ghe.firma.example/"};
    const ServiceSettings s = environmentSettings();
    EXPECT_EQ(s.githubAPI, "https://ghe.firma.example/api/v3");
    EXPECT_EQ(s.githubWeb, "https://ghe.firma.example");
  }
  ScopedEnv api{"VARNIX_GITHUB_API_URL", ""};
  ScopedEnv web{"VARNIX_GITHUB_URL", nullptr};
  const ServiceSettings s = environmentSettings();
  EXPECT_EQ(s.githubAPI, "https://api.github.com");
  EXPECT_EQ(s.githubWeb, "https://github.com");
}

TEST(GitHubAddress, OnlyHttpsOrThisMachine) {
  const std::pair<std::string, bool> cases[] = {
      {"https://api.github.com", true},
      {"https://ghe.firma.example/api/v3", true},
      {"HTTPS://ghe.firma.example:8443", true},
      {"http://127.0.0.1:4711", true},
      {"http://localhost:4711", true},
      {"http://[::1]:4711", true},
      {"http://ghe.firma.example/api/v3", false},
      {"http://192.168.178.20", false},
      {"http://10.0.0.1", false},
      {"ftp://ghe.firma.example", false},
      {"ghe.firma.example", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [address, ok] : cases) EXPECT_EQ(static_cast<bool>(checkGitHubAddress(address)), ok) << address;
}

// A name that is not this machine, served by the fakes through fixed name
// resolutions: the token would have left readable.
TEST(GitHubAddress, NoTokenOverPlainHttpToAnotherHost) {
  GitSandbox sandbox;
  TempDir helperDir;
  TempDir served;
  ServicesAt services;
  AppRig rig;
  FakeGitHub api{"anna", 4711};
  GitHttpServer server{served.path(), "anna", std::string(kGhAddressToken)};
  const std::filesystem::path log = helperDir / "aufrufe.log";
  const auto helper = helperDir / "helfer";
  writeProgram(helper, "#!/bin/sh\necho \"== $1\" >> '" + log.string() +
                           "'\nif [ \"$1\" = get ]; then echo username=anna; echo password=" +
                           std::string(kGhAddressToken) + "; fi\n");
  sandbox.userConfig("[credential]\n\thelper =\n\thelper = " + helper.string() + "\n");
  const std::string apiPort = api.address().substr(api.address().rfind(':') + 1);
  const std::string webPort = server.address().substr(server.address().rfind(':') + 1);
  serviceSettings().resolve = {"api.ghe.example:" + apiPort + ":127.0.0.1", "ghe.example:" + webPort + ":127.0.0.1"};

  serviceSettings().githubWeb = server.address();
  serviceSettings().githubAPI = "http://api.ghe.example:" + apiPort;
  auto login = rig.call("GitHubLogin", json::array());
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "Die GitHub-Adresse http://api.ghe.example:" + apiPort +
                                      " muss mit https:// beginnen, sonst ginge dein Zugang lesbar durchs Netz.");
  EXPECT_TRUE(api.calls().empty()) << "the token reached " << serviceSettings().githubAPI;

  // git would send the access to the web host on every push.
  std::filesystem::remove(log);
  serviceSettings().githubWeb = "http://ghe.example:" + webPort;
  serviceSettings().githubAPI = api.address();
  login = rig.call("GitHubLogin", json::array());
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "Die GitHub-Adresse http://ghe.example:" + webPort +
                                      " muss mit https:// beginnen, sonst ginge dein Zugang lesbar durchs Netz.");
  EXPECT_FALSE(std::filesystem::exists(log)) << "the credential helper was asked for " << serviceSettings().githubWeb;
  EXPECT_EQ(loadGitPrefs().login, "");
}

}  // namespace
}  // namespace varnix::testing
