// The real program with a GitHub token the user typed in, on a machine
// without a credential helper: the token is checked at a fake REST API and a
// real push to a smart-HTTP remote on loopback succeeds with it, while no
// program's command line, no settings file, no file varnix writes, git's own
// trace and varnix's output ever hold it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "shell/page_client.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kPassToken = "ghp_passtoken00000000000000000000000000000";

std::string passFileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The command lines of every process on the machine that holds `needle`,
// and whether one of them was git's HTTP transport.
struct PassCmdlines {
  std::vector<std::string> holding;
  bool transportSeen = false;
};

PassCmdlines passScanCmdlines(std::string_view needle) {
  PassCmdlines seen;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = passFileText(entry.path() / "cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(needle) != std::string::npos) seen.holding.push_back(name + ": " + line);
    if (line.find("remote-http") != std::string::npos) seen.transportSeen = true;
  }
  return seen;
}

// GitHub's REST API (GET /user, POST /user/repos) that knows only `kPassToken`,
// and git's smart HTTP for bare repositories below `root` behind Basic
// authentication with it; every authenticated git request first looks at
// the command lines of all processes while git waits for the answer.
class PassGitHub {
 public:
  explicit PassGitHub(fs::path root) : root_(std::move(root)) {
    const std::string bearer = "Bearer " + std::string(kPassToken);
    server_.Get("/user", [bearer](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != bearer) {
        res.status = 401;
        res.set_content(R"({"message":"Bad credentials"})", "application/json");
        return;
      }
      res.set_content(R"({"login":"anna","id":4711})", "application/json");
    });
    server_.Post("/user/repos", [bearer](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != bearer) {
        res.status = 401;
        return;
      }
      const json asked = json::parse(req.body, nullptr, false);
      res.status = 201;
      res.set_content(json{{"full_name", "anna/" + asked.value("name", "")}}.dump(), "application/json");
    });
    auto git = [this](const httplib::Request& req, httplib::Response& res) { serveGit(req, res); };
    server_.Get("/anna/.*", git);
    server_.Post("/anna/.*", git);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PassGitHub() {
    server_.stop();
    thread_.join();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  PassCmdlines seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int authenticated() {
    std::lock_guard lock(mu_);
    return authenticated_;
  }

 private:
  void serveGit(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Basic " + base64Encode("anna:" + std::string(kPassToken))) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      return;
    }
    const PassCmdlines now = passScanCmdlines(kPassToken);
    {
      std::lock_guard lock(mu_);
      ++authenticated_;
      seen_.holding.insert(seen_.holding.end(), now.holding.begin(), now.holding.end());
      seen_.transportSeen = seen_.transportSeen || now.transportSeen;
    }
    const size_t mark = req.target.find('?');
    const ChildResult cgi = runChild({{"/usr/bin/env", "git", "http-backend"},
                                      {{"GIT_PROJECT_ROOT", root_.string()},
                                       {"GIT_HTTP_EXPORT_ALL", "1"},
                                       {"REQUEST_METHOD", req.method},
                                       {"PATH_INFO", req.path},
                                       {"QUERY_STRING", mark == std::string::npos ? "" : req.target.substr(mark + 1)},
                                       {"CONTENT_TYPE", req.get_header_value("Content-Type")},
                                       {"CONTENT_LENGTH", std::to_string(req.body.size())},
                                       {"REMOTE_USER", "anna"},
                                       {"REMOTE_ADDR", "127.0.0.1"},
                                       {"GIT_PROTOCOL", req.get_header_value("Git-Protocol")},
                                       {"GIT_TRACE", std::nullopt}},
                                      root_.string(),
                                      false,
                                      req.body});
    const size_t split = cgi.out.find("\r\n\r\n");
    if (cgi.code != 0 || split == std::string::npos) {
      res.status = 500;
      return;
    }
    std::istringstream headers(cgi.out.substr(0, split));
    std::string type = "text/plain";
    for (std::string line; std::getline(headers, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      if (name == "Status") res.status = std::stoi(line.substr(colon + 2));
      else if (name == "Content-Type") type = line.substr(colon + 2);
      else res.set_header(name, line.substr(colon + 2));
    }
    res.set_content(cgi.out.substr(split + 4), type);
  }

  fs::path root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  PassCmdlines seen_;
  int authenticated_ = 0;
};

TEST(GitHubTokenPass, ATypedTokenPushesAndStandsNowhereReadable) {
  fake::FakeModelServer model;
  TempDir data, project, kit, served;
  PassGitHub github(served.path());
  const ChildResult bare = runChild(
      {{"/usr/bin/env", "git", "init", "-q", "--bare", "anna/seite.git"}, {}, served.path().string(), false, ""});
  ASSERT_EQ(bare.code, 0) << bare.err;
  std::ofstream(project / "index.html") << "<h1>Hallo</h1>\n";
  // No credential helper anywhere, and a gh that is not signed in.
  std::ofstream(kit / "gitconfig") << "[init]\n\tdefaultBranch = main\n";
  fs::create_directories(kit / "bin");
  std::ofstream(kit / "bin" / "gh") << "#!/bin/sh\nexit 1\n";
  fs::permissions(kit / "bin" / "gh", fs::perms::owner_all);
  const fs::path trace = kit / "git-trace.log";

  ChildSpec spec{{VARNIX_PATH, "--browser", "--no-open", project.path().string()},
                 {{"XDG_CONFIG_HOME", data.path().string()},
                  {"VARNIX_BASE_URL", model.baseURL()},
                  {"VARNIX_MODEL", "fake-model"},
                  {"VARNIX_API_KEY", std::nullopt},
                  {"PATH", (kit / "bin").string() + ":" + std::getenv("PATH")},
                  {"GIT_CONFIG_GLOBAL", (kit / "gitconfig").string()},
                  {"GIT_CONFIG_NOSYSTEM", "1"},
                  {"GIT_ASKPASS", std::nullopt},
                  {"SSH_ASKPASS", std::nullopt},
                  // git writes every program it starts, with its arguments, here.
                  {"GIT_TRACE", trace.string()},
                  {"VARNIX_GITHUB_API_URL", github.address()},
                  {"VARNIX_GITHUB_URL", github.address()}},
                 project.path().string(),
                 false,
                 ""};
  ChildProgram child(spec);
  ASSERT_TRUE(child.waitOut("\n")) << child.err();
  std::smatch m;
  const std::string out = child.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(:(\d+)/\?token=([0-9a-f]{64}))"))) << out;
  PageClient page(std::stoi(m[1]), m[2]);
  std::string sid;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (sid.empty() && std::chrono::steady_clock::now() < until) {
    sid = page.call("GetState", ojson::array()).body["result"].value("sessionId", "");
    if (sid.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(sid.empty()) << child.err();

  EXPECT_EQ(page.call("GitHubWay", ojson::array()).body["result"]["way"], "");
  EXPECT_EQ(page.call("GitHubToken", ojson::array({"ghp_falsch"})).body.value("error", ""),
            "GitHub kennt dieses Token nicht. Prüf, ob du es ganz kopiert hast und ob es noch gilt.");
  EXPECT_EQ(page.call("GitHubToken", ojson::array({std::string(kPassToken)})).body, ojson({{"result", "anna"}}));
  EXPECT_EQ(page.call("GitHubWay", ojson::array()).body["result"]["way"], "token");
  ASSERT_TRUE(page.call("GitSetup", ojson::array({sid})).body.contains("result")) << child.err();
  const ojson made = page.call("GitHubCreate", ojson::array({sid, "seite", false})).body;
  ASSERT_TRUE(made.contains("result")) << made.dump();
  const ojson pushed = page.call("GitPush", ojson::array({sid, true})).body;
  ASSERT_TRUE(pushed.contains("result")) << pushed.dump();
  EXPECT_EQ(pushed["result"]["info"]["ahead"], 0);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(15s), 0) << child.err();

  const std::string bareRepo = (served / "anna/seite.git").string();
  const ChildResult there = runChild({{"/usr/bin/env", "git", "--git-dir", bareRepo, "log", "--format=%s", "main"},
                                     {},
                                     served.path().string(),
                                     false,
                                     ""});
  EXPECT_EQ(there.out, "Erste Version\n") << "the push went up with the token";

  const PassCmdlines seen = github.seen();
  EXPECT_GT(github.authenticated(), 0);
  EXPECT_TRUE(seen.transportSeen) << "the look at the command lines saw git's transport";
  EXPECT_EQ(seen.holding, std::vector<std::string>{}) << "a command line held the token";

  const std::string traced = passFileText(trace);
  EXPECT_NE(traced.find("$VARNIX_GITHUB_TOKEN"), std::string::npos) << "the trace holds the helper git ran: " << traced;
  EXPECT_EQ(traced.find(kPassToken), std::string::npos) << traced;
  EXPECT_EQ(child.out().find(kPassToken), std::string::npos);
  EXPECT_EQ(child.err().find(kPassToken), std::string::npos);
  for (const fs::path& root : {data.path(), project.path(), kit.path()}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(passFileText(entry.path()).find(kPassToken), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace varnix::testing
