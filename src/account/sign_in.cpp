/*
 * Runs the browser sign-in. startConnect creates a random state and verifier, starts a
 * SignInListener on a free loopback port, and returns the sign-in address carrying the verifier's
 * challenge, the device name, the port and the state. When the browser comes back with a matching
 * GET, the listener redeems the code with the verifier and puts the profile or the error into the
 * shared result slot. The server stops when the context ends, through the CancelHook, or when the
 * listener is destroyed, which joins its thread.
 */
#include "account/sign_in.h"

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "account/account.h"
#include "base/english.h"
#include "base/base64.h"
#include "base/html_escape.h"
#include "base/sha256.h"
#include "model/home_call.h"

namespace varnix {

namespace {

constexpr auto kHeaderReadLimit = std::chrono::seconds(10);

std::string deviceName() {
  char name[256] = {};
  // The buffer size passed is one less than the buffer, so the zero-filled last byte always ends
  // the string. An error or an empty name gives a fixed default.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Mein PC";
  return name;
}

std::string hexToBytes(const std::string& hex) {
  std::string out;
  // Hex digits are read two at a time and an odd trailing digit is skipped. For example, "0aff"
  // gives the bytes 0x0a and 0xff.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

class SignInListener {
 public:
  SignInListener(const Context& ctx, std::string home, std::string state, std::string verifier,
                 std::shared_ptr<Slot<connectResult>> results)
      : ctx_(ctx), home_(std::move(home)), state_(std::move(state)), verifier_(std::move(verifier)),
        results_(std::move(results)) {
    // This limits how long reading a request on a connection may wait.
    server_.set_read_timeout(kHeaderReadLimit);
    // The library answers HEAD through the GET handler; only a real GET may redeem the code.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
      notFound(res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // Any 404, any 405, or an error without a body gets the same plain 404 text as notFound, so
      // every rejected request looks alike.
      if (res.status == 404 || res.status == 405 || res.body.empty()) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain; charset=utf-8");
      }
    });
  }

  ~SignInListener() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Status start() {
    // Binds to the loopback interface on a port the system picks; that port goes into the sign-in
    // address.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return fail("Der Anmelde-Empfänger auf diesem PC lässt sich nicht starten.");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      // This is set when listen_after_bind returns, whether the server ran or failed at once, so
      // start's wait cannot spin on a server that never came up.
      listenEnded_ = true;
    });
    // A stop before the loop runs is lost, and the join would wait for ever.
    while (!server_.is_running() && !listenEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenEnded_) return fail("Der Anmelde-Empfänger auf diesem PC lässt sich nicht starten.");
    // The server goes down as soon as the sign-in ends, however it ends.
    hook_.emplace(ctx_, [this] { server_.stop(); });
    return {};
  }

  int port() const { return port_; }

 private:
  static void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("404 page not found", "text/plain; charset=utf-8");
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string own = "127.0.0.1:" + std::to_string(port_);
    const std::string code = req.get_param_value("code");
    // A request is served only if the Host header names this exact loopback port, the path is
    // /fertig, the state matches this sign-in and the code is not empty. Anything else gets the
    // same 404.
    if (req.get_header_value("Host") != own || req.path != "/fertig" || req.get_param_value("state") != state_ ||
        code.empty()) {
      notFound(res);
      return;
    }
    auto profile = redeem(ctx_, home_, code, verifier_);
    if (!profile) {
      // The error goes to the slot as well as into the page, so the waiting side learns of the
      // failure.
      results_->trySend(connectResult{Profile{}, profile.error()});
      res.status = 502;
      res.set_content("<!doctype html><meta charset=\"utf-8\"><title>varnix</title><p>" +
                          std::string(inLanguage("Das Verbinden hat nicht geklappt", "Connecting did not work")) +
                          ": " + htmlEscape(profile.error().text()) + "</p>",
                      "text/html; charset=utf-8");
      return;
    }
    results_->trySend(connectResult{std::move(*profile), std::nullopt});
    res.status = 303;
    // The 303 status makes the browser follow with a GET to the service's confirmation page.
    res.set_header("Location", homePage(home_, "/verbunden"));
  }

  Context ctx_;
  std::string home_;
  std::string state_;
  std::string verifier_;
  std::shared_ptr<Slot<connectResult>> results_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // The server thread writes this and start's wait loop reads it, which is why it is atomic.
  std::atomic<bool> listenEnded_ = false;
  // This is declared last, so it is destroyed first, before the server and thread its callback
  // uses.
  std::optional<CancelHook> hook_;
};

std::string randomText() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // The alphabet has 32 symbols and 256 is divisible by 32, so byte % 32 maps exactly 8 byte
  // values to each symbol and keeps the choice uniform. The 26 bytes give 26 characters.
  for (unsigned char byte : randomBytes(26)) out += kAlphabet[byte % 32];
  return out;
}

std::string challengeOf(const std::string& verifier) {
  // sha256Hex returns hex text, which is turned back into the 32 raw bytes before encoding.
  std::string b64 = base64Encode(hexToBytes(sha256Hex(verifier)));
  while (b64.ends_with('=')) b64.pop_back();
  // Replacing + and / with - and _ gives the URL-safe alphabet.
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b64;
}

Result<SignIn> startConnect(const Context& ctx, const std::string& home) {
  SignIn out;
  out.results = std::make_shared<Slot<connectResult>>();
  const std::string state = randomText();
  // Two random texts give a 52-character verifier.
  const std::string verifier = randomText() + randomText();
  auto listener = std::make_shared<SignInListener>(ctx, home, state, verifier, out.results);
  // If the listener fails to start, it is released here and its destructor stops the server and
  // joins the thread.
  if (auto started = listener->start(); !started) return fail(started.error());

  httplib::Params query{{"challenge", challengeOf(verifier)},
                        {"geraet", deviceName()},
                        {"port", std::to_string(listener->port())},
                        {"state", state}};
  // httplib keeps Params sorted by key, as the page expects.
  out.address = homePage(home, "/verbinden") + "?" + httplib::detail::params_to_query_str(query);
  out.listener = std::move(listener);
  return out;
}

Result<Profile> redeem(const Context& ctx, const std::string& home, const std::string& code,
                       const std::string& verifier) {
  std::string base = home;
  while (base.ends_with('/')) base.pop_back();
  auto answer = homeCall(ctx, "POST", base + "/v1/verbinden", "", json{{"code", code}, {"verifier", verifier}});
  if (!answer) return fail(answer.error());
  // A missing key or a wrong type reads as an empty text or zero, which the check below turns into
  // a failure.
  const auto text = [&](const char* key) {
    return answer->is_object() && answer->contains(key) && (*answer)[key].is_string() ? (*answer)[key].get<std::string>()
                                                                                     : std::string();
  };
  const auto number = [&](const char* key) -> int64_t {
    return answer->is_object() && answer->contains(key) && (*answer)[key].is_number_integer()
               ? (*answer)[key].get<int64_t>()
               : 0;
  };
  Profile p;
  p.Account = true;
  p.APIKey = text("schluessel");
  p.Model = text("modell");
  p.ContextTokens = number("kontext");
  p.MaxTokens = number("antwort");
  // The reply limit must fit inside the context. MaxTokens 4096 with ContextTokens 8192 passes,
  // but 8192 with 8192 fails. A missing "kontext" reads as 0, so it always fails.
  if (p.APIKey.empty() || p.Model.empty() || p.MaxTokens <= 0 || p.MaxTokens >= p.ContextTokens) {
    return fail("Die Zentrale hat unvollständig geantwortet.");
  }
  return p;
}

}  // namespace varnix
