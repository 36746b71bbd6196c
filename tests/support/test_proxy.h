#pragma once
// A small HTTP proxy on 127.0.0.1 for the tests: forwards plain requests
// ("GET http://host:port/path") and opens CONNECT tunnels, always to
// 127.0.0.1 at the port asked for, and notes the head of every request.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace varnix::testing {

class TestProxy {
 public:
  // `refuseTunnels`: CONNECT is answered with this status (0: tunnels open).
  explicit TestProxy(int refuseTunnels = 0);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:port", for http_proxy.
  std::string address() const;
  // The head (request line and headers) of every request, in arrival order.
  std::vector<std::string> heads() const;

 private:
  void acceptLoop();
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  int refuseTunnels_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  std::thread acceptor_;
};

// Every variable curl reads for proxies, set for one scope; null unsets.
class ProxyEnvironment {
 public:
  struct Values {
    const char* http = nullptr;
    const char* https = nullptr;
    const char* httpsUpper = nullptr;
    const char* all = nullptr;
    const char* noProxy = nullptr;
    const char* httpUpper = nullptr;
    const char* noProxyUpper = nullptr;
  };
  explicit ProxyEnvironment(const Values& v) {
    const std::pair<const char*, const char*> vars[] = {
        {"http_proxy", v.http}, {"HTTP_PROXY", v.httpUpper}, {"https_proxy", v.https}, {"HTTPS_PROXY", v.httpsUpper},
        {"all_proxy", v.all},   {"ALL_PROXY", nullptr},      {"no_proxy", v.noProxy},  {"NO_PROXY", v.noProxyUpper}};
    for (const auto& [name, value] : vars) set_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> set_;
};

}  // namespace varnix::testing
