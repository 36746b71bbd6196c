#include "fakes/fake_home.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/base64.h"
#include "base/sha256.h"

namespace varnix::fake {

namespace {

std::string errorBody(const std::string& message) {
  return nlohmann::json{{"error", {{"message", message}}}}.dump();
}

std::string bearer(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  // Strips the 7 characters of "Bearer "; any other header gives an empty string.
  return h.starts_with("Bearer ") ? h.substr(7) : "";
}

// Turns the hex digest back into raw bytes, base64-encodes them, drops '=' padding and maps '+' to
// '-' and '/' to '_', giving base64url.
std::string challengeOf(const std::string& verifier) {
  const std::string hex = sha256Hex(verifier);
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string b64 = base64Encode(raw);
  while (b64.ends_with('=')) b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64;
}

std::string page(const std::string& title) {
  return "<!doctype html><meta charset=\"utf-8\"><title>" + title + "</title><h1>" + title + "</h1>";
}

}  // namespace

// Routes are set before binding, so no request can arrive without a handler.
FakeHome::FakeHome(int port) : server_(std::make_unique<httplib::Server>()) {
  route();
  // Port 0 takes any free port; a given port that cannot be bound gives -1, and either failure
  // aborts.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) std::abort();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the server runs would be lost and the join would wait forever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHome::~FakeHome() {
  // stop ends listen_after_bind, so the join can return.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHome::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Copies under the lock give the test a consistent snapshot.
HomeKnobs FakeHome::knobs() const {
  std::lock_guard lock(mu_);
  return knobs_;
}

void FakeHome::setKnobs(const HomeKnobs& knobs) {
  std::lock_guard lock(mu_);
  knobs_ = knobs;
}

std::set<std::string> FakeHome::keys() const {
  std::lock_guard lock(mu_);
  return keys_;
}

std::vector<std::string> FakeHome::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeHome::offerQuestions() const {
  std::lock_guard lock(mu_);
  return offerQuestions_;
}

void FakeHome::enableControl() {
  std::lock_guard lock(mu_);
  control_ = true;
}

// Issues codes "code-1", "code-2" and so on, each tied to the challenge from the page address. It
// returns the local callback address with the state re-encoded, or "" when the page, port, state
// or challenge is missing.
std::string FakeHome::callbackFor(const std::string& signInPage) {
  const size_t q = signInPage.find('?');
  if (q == std::string::npos || signInPage.find("/verbinden?") == std::string::npos) return "";
  httplib::Params params;
  std::string query = signInPage.substr(q + 1);
  // A fragment after '#' is not part of the query.
  query = query.substr(0, query.find('#'));
  httplib::detail::parse_query_text(query, params);
  const auto value = [&](const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  if (value("port").empty() || value("state").empty() || value("challenge").empty()) return "";
  std::lock_guard lock(mu_);
  const std::string code = "code-" + std::to_string(++issued_);
  codes_[code] = value("challenge");
  return "http://127.0.0.1:" + value("port") + "/fertig?state=" + httplib::detail::encode_query_param(value("state")) +
         "&code=" + code;
}

// Logs every call, even ones it lets through; failAll 0 means serve normally, otherwise that
// status is answered with an error body.
bool FakeHome::refuse(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  calls_.push_back(req.method + " " + req.path);
  if (knobs_.failAll == 0) return false;
  res.status = knobs_.failAll;
  res.set_content(errorBody("Die Zentrale hat gerade Probleme."), "application/json");
  return true;
}

// Answers 401 unless the presented key was issued and not yet revoked.
bool FakeHome::authorised(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  if (keys_.contains(bearer(req))) return true;
  res.status = 401;
  res.set_content(errorBody("Dieser Schlüssel ist nicht bekannt."), "application/json");
  return false;
}

void FakeHome::route() {
  httplib::Server& s = *server_;
  // The browser pages exist both at the root and under /en.
  for (const char* prefix : {"", "/en"}) {
    const std::string p = prefix;
    s.Get(p + "/verbinden", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back(req.method + " " + req.path);
      }
      // The user is signed in already: the page sends the browser straight back.
      const std::string back = callbackFor("/verbinden?" + httplib::detail::params_to_query_str(req.params));
      if (back.empty()) {
        res.status = 400;
        res.set_content(page("Anmeldung unvollständig"), "text/html; charset=utf-8");
        return;
      }
      res.status = 302;
      res.set_header("Location", back);
    });
    for (const char* name : {"/verbunden", "/konto"}) {
      // name + 1 skips the slash, so "/konto" shows "varnix konto".
      s.Get(p + name, [name](const httplib::Request&, httplib::Response& res) {
        res.set_content(page(std::string("varnix ") + (name + 1)), "text/html; charset=utf-8");
      });
    }
  }

  s.Post("/v1/verbinden", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res)) return;
    // Parsing without exceptions turns a bad body into a non-object, which gives empty code and
    // verifier.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string code = body.is_object() ? body.value("code", "") : "";
    const std::string verifier = body.is_object() ? body.value("verifier", "") : "";
    std::lock_guard lock(mu_);
    auto it = codes_.find(code);
    // The code must be known, and its stored challenge must equal the verifier's; erasing it makes
    // each code work only once.
    if (it == codes_.end() || it->second != challengeOf(verifier)) {
      res.status = 400;
      res.set_content(errorBody("Der Code ist ungültig oder schon benutzt."), "application/json");
      return;
    }
    codes_.erase(it);
    // The key handed out is whatever knobs_.key holds at redemption time.
    keys_.insert(knobs_.key);
    res.set_content(nlohmann::json{{"schluessel", knobs_.key},
                                   {"modell", knobs_.model},
                                   {"kontext", knobs_.context},
                                   {"antwort", knobs_.answer}}
                        .dump(),
                    "application/json");
  });
  s.Delete("/v1/verbinden", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    std::lock_guard lock(mu_);
    keys_.erase(bearer(req));
    res.set_content("{}", "application/json");
  });
  s.Get("/v1/guthaben", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    std::lock_guard lock(mu_);
    res.set_content(nlohmann::json{{"verfuegbar", knobs_.credit},
                                   {"titel", knobs_.title},
                                   {"name", knobs_.name},
                                   {"anzeige", std::to_string(knobs_.credit / 10000) + " Punkte"},
                                   {"kontext", knobs_.context},
                                   {"antwort", knobs_.answer}}
                        .dump(),
                    "application/json");
  });
  s.Get("/v1/suche", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    res.set_content(R"({"bereit":true})", "application/json");
  });
  s.Post("/v1/suche", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    std::lock_guard lock(mu_);
    res.set_content(nlohmann::json{{"treffer", knobs_.hits}}.dump(), "application/json");
  });
  s.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    std::lock_guard lock(mu_);
    res.set_content(nlohmann::json{{"object", "list"},
                                   {"data", {{{"id", knobs_.model},
                                              {"object", "model"},
                                              {"name", "varnix Coder"},
                                              {"text", "Das Modell des Kontos"},
                                              {"kontext", knobs_.context},
                                              {"bereit", true}}}}}
                        .dump(),
                    "application/json");
  });
  s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res) || !authorised(req, res)) return;
    // knobs() takes mu_ itself, so it is called while no lock is held.
    const std::string model = knobs().model;
    auto chunk = [&](const nlohmann::json& delta, const nlohmann::json& finish) {
      return "data: " +
             nlohmann::json{{"id", "c1"},
                            {"object", "chat.completion.chunk"},
                            {"model", model},
                            {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}
                 .dump() +
             "\n\n";
    };
    // The whole stream is one body: a role and content chunk, a stop chunk, then [DONE].
    res.set_content(chunk({{"role", "assistant"}, {"content", "Hallo vom Konto."}}, nullptr) +
                        chunk(nlohmann::json::object(), "stop") + "data: [DONE]\n\n",
                    "text/event-stream");
  });

  // Not key-checked; the query is logged as key=value pairs joined with "&", in parameter order.
  s.Get("/konto/api/info", [this](const httplib::Request& req, httplib::Response& res) {
    if (refuse(req, res)) return;
    std::lock_guard lock(mu_);
    std::string question;
    for (const auto& [key, value] : req.params) question += (question.empty() ? "" : "&") + key + "=" + value;
    offerQuestions_.push_back(question);
    // With no version set, the answer offers "0.0.0" and no file.
    if (knobs_.version.empty()) {
      res.set_content(R"({"version":"0.0.0","download":0,"sha256":""})", "application/json");
      return;
    }
    std::string datei = knobs_.datei;
    // Without a datei knob, windowsOnly or any system other than "linux", including none, gets the
    // .exe. For linux, install=deb with version "1.2.3" gives
    // "/download/linux/varnix_1.2.3_amd64.deb", otherwise the plain binary.
    if (datei.empty() && (knobs_.windowsOnly || req.get_param_value("system") != "linux")) {
      datei = address() + "/download/varnix.exe";
    } else if (datei.empty()) {
      datei = address() + (req.get_param_value("install") == "deb" ? "/download/linux/varnix_" + knobs_.version + "_amd64.deb"
                                                                    : "/download/linux/varnix");
    }
    // Announced size and hash default to those of the served program; the knobs let a test
    // announce values that differ from it.
    res.set_content(nlohmann::json{{"version", knobs_.version},
                                   {"download", knobs_.announcedSize.value_or(static_cast<int64_t>(knobs_.program.size()))},
                                   {"sha256", knobs_.announcedSha256.value_or(sha256Hex(knobs_.program))},
                                   {"datei", datei}}
                        .dump(),
                    "application/json");
  });
  const auto download = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(req.method + " " + req.path);
    }
    // A copy is used so the delay below holds no lock.
    const HomeKnobs k = knobs();
    // Only this path redirects, and only when dateiRedirects is set.
    if (req.path == "/datei/varnix" && k.dateiRedirects) {
      res.status = 302;
      res.set_header("Location", "/download/linux/varnix");
      return;
    }
    if (k.downloadStatus != 200) {
      res.status = k.downloadStatus;
      res.set_content("nicht da", "text/plain");
      return;
    }
    if (k.slowBody.count() > 0) std::this_thread::sleep_for(k.slowBody);
    // extraByte appends "!", making the body one byte longer than the program.
    res.set_content(k.program + (k.extraByte ? "!" : ""), "application/octet-stream");
  };
  // The Windows program as the interface names it, and the files for Linux.
  s.Get("/download/varnix.exe", download);
  s.Get("/download/linux/varnix", download);
  // Matches a deb name with any version made of digits and dots.
  s.Get(R"(/download/linux/varnix_[0-9.]+_amd64\.deb)", download);
  s.Get("/datei/varnix", download);

  // Answers 404 unless enableControl was called; members absent from the body keep their current
  // values.
  s.Post("/_fake/knobs", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::lock_guard lock(mu_);
    if (!control_ || !body.is_object()) {
      res.status = 404;
      return;
    }
    knobs_.version = body.value("version", knobs_.version);
    knobs_.program = body.value("program", knobs_.program);
    knobs_.credit = body.value("credit", knobs_.credit);
    knobs_.downloadStatus = body.value("downloadStatus", knobs_.downloadStatus);
    knobs_.failAll = body.value("failAll", knobs_.failAll);
    knobs_.windowsOnly = body.value("windowsOnly", knobs_.windowsOnly);
    if (body.contains("sha256")) knobs_.announcedSha256 = body["sha256"].get<std::string>();
    if (body.contains("slowBodyMs")) knobs_.slowBody = std::chrono::milliseconds(body["slowBodyMs"].get<int64_t>());
    res.set_content("{}", "application/json");
  });
}

}  // namespace varnix::fake
