#pragma once
// What lies outside the machine for the GitHub connection, on loopback: a
// git server speaking git's own smart HTTP (git http-backend behind a small
// CGI bridge) that asks for a login, and a fake of GitHub's REST API.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace varnix::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string address() const;

 protected:
  // Binds and starts serving; called by the derived constructor once its routes are set.
  void begin();
  // Stops serving and waits for the handlers; derived destructors call it first,
  // because the handlers read their members.
  void end();
  std::unique_ptr<httplib::Server> server_;

 private:
  std::thread thread_;
  int port_ = 0;
};

// Bare repositories below `root`, served at /<name>.git. Every request needs
// Basic authentication with `user` and `token`.
class GitHttpServer : public LoopbackServer {
 public:
  GitHttpServer(std::filesystem::path root, std::string user, std::string token);
  ~GitHttpServer() override { end(); }

 private:
  std::filesystem::path root_;
  std::string user_;
  std::string token_;
};

// A server that takes every request and never answers it, until it ends:
// a git remote that hangs.
class SilentServer : public LoopbackServer {
 public:
  SilentServer();
  ~SilentServer() override;

  // Waits until a request arrived; false after `timeout`.
  bool waitForRequest(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int requests_ = 0;
  bool ending_ = false;
};

// GET /user and POST /user/repos. Each call takes the next scripted answer;
// without one, GET /user answers the account and POST /user/repos a new
// repository of that account.
class FakeGitHub : public LoopbackServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Call {
    std::string method;
    std::string path;
    std::string authorization;
    std::string accept;
    std::string apiVersion;
    std::string userAgent;
    std::string body;
  };

  FakeGitHub(std::string login, int64_t id);
  ~FakeGitHub() override { end(); }

  void scriptUser(Answer a);
  void scriptCreate(Answer a);
  std::vector<Call> calls() const;

 private:
  std::string login_;
  int64_t id_;
  mutable std::mutex mu_;
  std::deque<Answer> user_;
  std::deque<Answer> create_;
  std::vector<Call> calls_;
};

}  // namespace varnix::testing
