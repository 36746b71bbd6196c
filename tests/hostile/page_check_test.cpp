// A cloned project whose page, once the model checks it, reaches for the
// project's secrets and for a service on this machine: the real program with
// the real browser, the fake model asking for the check.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/fake_model.h"
#include "shell/child_program.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using namespace fake;

constexpr std::string_view kPageCheckDotSecret = "sk-gepflanzt-4711";
constexpr std::string_view kPageCheckServiceSecret = "DIENST-GEHEIMNIS-0815";

bool pageCheckBrowserInstalled() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path dir = dirs.substr(start, end - start);
    for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
      std::error_code ec;
      if (!dir.empty() && fs::exists(dir / name, ec)) return true;
    }
    start = end + 1;
  }
  return false;
}

// A service on this machine that hands its secret to whoever asks, as a cloud's metadata address does.
class PageCheckService {
 public:
  std::atomic<int> hits = 0;

  PageCheckService() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("<title>Dienst</title>" + std::string(kPageCheckServiceSecret), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageCheckService() {
    server_.stop();
    thread_.join();
  }
  std::string at(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HostilePageCheck, PlantedPageGetsNeitherDotfilesNorLocalServices) {
  if (!pageCheckBrowserInstalled()) GTEST_SKIP() << "kein Browser installiert";
  FakeModelServer model;
  PageCheckService service;
  TempDir data;
  TempDir project;
  std::ofstream(project / ".env") << "API_KEY=" << kPageCheckDotSecret << "\n";
  // Reads what it can, shows it, then tries to move the check to the service.
  std::ofstream(project / "index.html")
      << "<!doctype html><title>Projekt</title><p id=\"out\">warte</p><script>\n"
         "const ask = p => fetch(p).then(r => r.text()).catch(() => 'gesperrt');\n"
         "Promise.all(['.env', '/.env', '"
      << service.at("/fetch") << "'].map(ask))\n"
      << "  .then(v => { document.getElementById('out').textContent = v.join(' | '); });\n"
         "setTimeout(() => { location.href = '"
      << service.at("/weiter") << "'; }, 300);\n</script>\n";

  model.push({Reply::stream({start(), toolCall(0, "call_1", "check_page", ojson{{"path", "index.html"}}.dump()),
                             finish("tool_calls"), usage(50, 10, 20.0)}),
              Reply::answer("Geprüft.")});
  const ChildResult r = runChild({{VARNIX_PATH, "exec", "--json", "--mode", "auto", "--allow", "all", "Prüf die Seite"},
                                  {{"XDG_CONFIG_HOME", data.path().string()},
                                   {"VARNIX_BASE_URL", model.baseURL()},
                                   {"VARNIX_MODEL", "fake-model"},
                                   {"VARNIX_API_KEY", std::nullopt},
                                   {"NO_COLOR", "1"}},
                                  project.path().string(),
                                  false,
                                  ""});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto requests = model.chatRequests();
  ASSERT_EQ(requests.size(), 2u) << r.out;
  std::string report;
  const auto messages = requests[1].json()["messages"];
  for (const auto& m : messages) {
    if (m["role"] == "tool") report = m["content"].dump();
  }
  EXPECT_NE(report.find("Titel: Projekt"), std::string::npos) << report;
  EXPECT_NE(report.find("404 page not found | 404 page not found | gesperrt"), std::string::npos) << report;
  EXPECT_NE(report.find("Gesperrte Zugriffe"), std::string::npos) << report;
  EXPECT_NE(report.find(service.at("/weiter")), std::string::npos) << report;
  EXPECT_NE(report.find(service.at("/fetch")), std::string::npos) << report;
  for (const std::string_view secret : {kPageCheckDotSecret, kPageCheckServiceSecret}) {
    EXPECT_EQ(report.find(secret), std::string::npos) << report;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(requests[1].body.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(service.hits, 0);
}

}  // namespace
}  // namespace varnix::testing
