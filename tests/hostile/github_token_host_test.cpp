// The real program with GitHub's addresses from the environment: an
// Enterprise-like server (a fake REST API on loopback, below /api/v3) gets the
// sign-in, and an address the access would reach unencrypted over the network
// gets nothing, nor does git's credential helper hand it out for one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "shell/page_client.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kTokenHostToken = "gho_enterprise000000000000000000000000000";

// GET /api/v3/user answers the account and keeps the Authorization header.
class TokenHostApi {
 public:
  TokenHostApi() {
    server_.Get("/api/v3/user", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back(req.get_header_value("Authorization"));
      res.set_content(R"({"login":"anna","id":4711})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait until the thread takes them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TokenHostApi() {
    server_.stop();
    thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

class GitHubTokenHost : public ::testing::Test {
 protected:
  fake::FakeModelServer model;
  TokenHostApi api;
  TempDir data;
  TempDir project;
  TempDir kit;
  fs::path helperLog = kit / "helfer.log";

  void SetUp() override {
    const fs::path helper = kit / "helfer";
    std::ofstream(helper) << "#!/bin/sh\necho \"$1\" >> '" << helperLog.string()
                          << "'\nif [ \"$1\" = get ]; then echo username=anna; echo password=" << kTokenHostToken
                          << "; fi\n";
    fs::permissions(helper, fs::perms::owner_all);
    std::ofstream(kit / "gitconfig") << "[credential]\n\thelper =\n\thelper = " << helper.string() << "\n";
  }

  // Runs `varnix --browser` with these GitHub addresses and returns the answer to GitHubLogin.
  ojson signIn(const std::string& apiURL, const std::string& webURL) {
    ChildSpec s{{VARNIX_PATH, "--browser", "--no-open", project.path().string()},
                {{"XDG_CONFIG_HOME", data.path().string()},
                 {"VARNIX_BASE_URL", model.baseURL()},
                 {"VARNIX_MODEL", "fake-model"},
                 {"VARNIX_API_KEY", std::nullopt},
                 {"GIT_CONFIG_GLOBAL", (kit / "gitconfig").string()},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"VARNIX_GITHUB_API_URL", apiURL},
                 {"VARNIX_GITHUB_URL", webURL}},
                project.path().string(),
                false,
                ""};
    ChildProgram child(s);
    EXPECT_TRUE(child.waitOut("\n")) << child.err();
    std::smatch m;
    const std::string out = child.out();
    if (!std::regex_search(out, m, std::regex(R"(:(\d+)/\?token=([0-9a-f]{64}))"))) {
      ADD_FAILURE() << "no address: " << out;
      return {};
    }
    PageClient page(std::stoi(m[1]), m[2]);
    const ojson answer = page.call("GitHubLogin", ojson::array()).body;
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(15s), 0) << child.err();
    return answer;
  }
};

TEST_F(GitHubTokenHost, AnEnterpriseServerFromTheEnvironmentGetsTheSignIn) {
  const ojson answer = signIn(api.address() + "/api/v3/", api.address());
  EXPECT_EQ(answer, ojson({{"result", "anna"}}));
  EXPECT_EQ(api.seen(), std::vector<std::string>{"Bearer " + std::string(kTokenHostToken)});
}

TEST_F(GitHubTokenHost, NoAccessForAnAddressOutsideThisMachineWithoutHttps) {
  // TEST-NET-1: nothing answers there, so only the refusal can end the call at once.
  const ojson toApi = signIn("http://192.0.2.1/api/v3", api.address());
  EXPECT_EQ(toApi.value("error", ""), "Die GitHub-Adresse http://192.0.2.1/api/v3 muss mit https:// beginnen, sonst "
                                      "ginge dein Zugang lesbar durchs Netz.");

  fs::remove(helperLog);
  const ojson toWeb = signIn(api.address() + "/api/v3", "http://192.0.2.1");
  EXPECT_EQ(toWeb.value("error", ""),
            "Die GitHub-Adresse http://192.0.2.1 muss mit https:// beginnen, sonst ginge dein Zugang lesbar durchs Netz.");
  EXPECT_FALSE(fs::exists(helperLog)) << "git's credential helper handed out the access for an unencrypted host";
  EXPECT_TRUE(api.seen().empty());
}

}  // namespace
}  // namespace varnix::testing
