#include "github_fakes.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/base64.h"
#include "base/json.h"
#include "platform/process.h"
#include "tools/group_run.h"

namespace varnix::testing {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
}

LoopbackServer::~LoopbackServer() { end(); }

void LoopbackServer::end() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::begin() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "test server: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

// The CGI program's answer: its header lines, a blank line, the body.
void cgiAnswer(const std::string& out, httplib::Response& res) {
  size_t split = out.find("\r\n\r\n");
  size_t skip = 4;
  if (split == std::string::npos) {
    split = out.find("\n\n");
    skip = 2;
  }
  if (split == std::string::npos) {
    res.status = 500;
    return;
  }
  std::istringstream headers(out.substr(0, split));
  std::string type = "text/plain";
  res.status = 200;
  for (std::string line; std::getline(headers, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "Status") res.status = std::atoi(value.c_str());
    else if (name == "Content-Type") type = value;
    else res.set_header(name, value);
  }
  res.set_content(out.substr(split + skip), type);
}

}  // namespace

SilentServer::SilentServer() {
  auto hang = [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    ++requests_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ending_; });
    res.status = 503;
  };
  server_->Get(".*", hang);
  server_->Post(".*", hang);
  begin();
}

SilentServer::~SilentServer() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  changed_.notify_all();
  end();
}

bool SilentServer::waitForRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [this] { return requests_ > 0; });
}

GitHttpServer::GitHttpServer(std::filesystem::path root, std::string user, std::string token)
    : root_(std::move(root)), user_(std::move(user)), token_(std::move(token)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string expected = "Basic " + base64Encode(user_ + ":" + token_);
    if (req.get_header_value("Authorization") != expected) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      res.set_content("Anmeldung nötig\n", "text/plain");
      return;
    }
    const size_t mark = req.target.find('?');
    const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
    ProcessSpec spec;
    spec.program = "git";
    spec.args = {"http-backend"};
    spec.env = {{"GIT_PROJECT_ROOT", root_.string()},
                {"GIT_HTTP_EXPORT_ALL", "1"},
                {"REQUEST_METHOD", req.method},
                {"PATH_INFO", req.path},
                {"QUERY_STRING", query},
                {"CONTENT_TYPE", req.get_header_value("Content-Type")},
                {"CONTENT_LENGTH", std::to_string(req.body.size())},
                {"REMOTE_USER", user_},
                {"REMOTE_ADDR", "127.0.0.1"},
                {"GIT_PROTOCOL", req.get_header_value("Git-Protocol")}};
    spec.input = req.body;
    auto out = std::make_shared<std::string>();
    spec.output = [out](std::string_view bytes) { out->append(bytes); };
    spec.errors = [](std::string_view) {};
    auto ended = runToEnd(Context().withTimeout(std::chrono::seconds(60)), std::move(spec));
    if (!ended || ended->code != 0) {
      res.status = 500;
      return;
    }
    cgiAnswer(*out, res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  begin();
}

FakeGitHub::FakeGitHub(std::string login, int64_t id) : login_(std::move(login)), id_(id) {
  auto record = [this](const httplib::Request& req) {
    std::lock_guard lock(mu_);
    calls_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.get_header_value("Accept"),
                      req.get_header_value("X-GitHub-Api-Version"), req.get_header_value("User-Agent"), req.body});
  };
  auto next = [this](std::deque<Answer>& queue, Answer fallback) {
    std::lock_guard lock(mu_);
    if (queue.empty()) return fallback;
    Answer a = std::move(queue.front());
    queue.pop_front();
    return a;
  };
  server_->Get("/user", [=, this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    const Answer a = next(user_, {200, json{{"login", login_}, {"id", id_}}.dump()});
    res.status = a.status;
    res.set_content(a.body, "application/json");
  });
  server_->Post("/user/repos", [=, this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    json asked = json::parse(req.body, nullptr, false);
    const std::string name = asked.is_object() ? asked.value("name", "") : "";
    const Answer a = next(create_, {201, json{{"full_name", login_ + "/" + name}}.dump()});
    res.status = a.status;
    res.set_content(a.body, "application/json");
  });
  begin();
}

void FakeGitHub::scriptUser(Answer a) {
  std::lock_guard lock(mu_);
  user_.push_back(std::move(a));
}

void FakeGitHub::scriptCreate(Answer a) {
  std::lock_guard lock(mu_);
  create_.push_back(std::move(a));
}

std::vector<FakeGitHub::Call> FakeGitHub::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace varnix::testing
