#pragma once
// The home service as a loopback server for tests: the sign-in page and the
// redeeming of its codes, signing out, the credit, the search, the update
// offer and its download, and a small chat for account profiles. Knobs make
// it misbehave the ways the real service or the network might.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace varnix::fake {

struct HomeKnobs {
  // What redeeming hands out.
  std::string key = "vx-test-schluessel";
  std::string model = "varnix-coder";
  int64_t context = 65536;
  int64_t answer = 8192;
  // The credit.
  int64_t credit = 1200000;
  std::string title = "Basis";
  std::string name = "Test Nutzer";
  // The update offer: an empty version offers nothing.
  std::string version;
  // The download's bytes; the offer announces their size and checksum unless overridden.
  std::string program;
  std::optional<int64_t> announcedSize;
  std::optional<std::string> announcedSha256;
  // Sends one byte more than the program.
  bool extraByte = false;
  // The offer names this address as "datei"; "redirect" makes it answer 302.
  // Empty: the service's own download for the system asked about.
  std::string datei;
  // Answers as a service that knows only the Windows program: the question's
  // system and install are not looked at.
  bool windowsOnly = false;
  bool dateiRedirects = false;
  // Status of the download; 200 sends the program.
  int downloadStatus = 200;
  // Pause before the download's body.
  std::chrono::milliseconds slowBody{0};
  // Every call but the pages answers this status with an error message when not 0.
  int failAll = 0;
  // Search hits as {title, url, text}.
  nlohmann::json hits = nlohmann::json::array();
};

class FakeHome {
 public:
  // Listens on 127.0.0.1 with `port`, or a free one when 0; aborts when it cannot.
  explicit FakeHome(int port = 0);
  ~FakeHome();
  FakeHome(const FakeHome&) = delete;
  FakeHome& operator=(const FakeHome&) = delete;

  // "http://127.0.0.1:<port>", the home address.
  std::string address() const;
  int port() const { return port_; }

  HomeKnobs knobs() const;
  void setKnobs(const HomeKnobs& knobs);

  // The address the sign-in page sends the browser back to, as a user who
  // signs in would be sent: the loopback listener's "/fertig" with state and code.
  // Empty when `signInPage` is not a sign-in address of this service.
  std::string callbackFor(const std::string& signInPage);
  // Keys handed out and not signed out.
  std::set<std::string> keys() const;
  // Method and path of every request, in order.
  std::vector<std::string> calls() const;
  // The query of every update question, as "key=value&…" sorted by key.
  std::vector<std::string> offerQuestions() const;

  // Also serves POST /_fake/knobs (a JSON object of knob values) for tests outside the process.
  void enableControl();

 private:
  void route();
  bool refuse(const httplib::Request& req, httplib::Response& res);
  bool authorised(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  HomeKnobs knobs_;
  bool control_ = false;
  // Code → challenge of sign-ins not redeemed yet.
  std::map<std::string, std::string> codes_;
  std::set<std::string> keys_;
  std::vector<std::string> calls_;
  std::vector<std::string> offerQuestions_;
  int issued_ = 0;
};

}  // namespace varnix::fake
