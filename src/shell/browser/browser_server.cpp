#include "shell/browser/browser_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/secret_token.h"
#include "shell/browser/access_guard.h"
#include "shell/browser/browser_shell.h"
#include "shell/browser/folder_listing.h"
#include "shell/browser/index_rewrite.h"
#include "shell/browser/launch_codes.h"

namespace varnix {

namespace {

using ojson = nlohmann::ordered_json;

// Long enough for pages, calls and a blocked dialog per page, with streams open.
constexpr size_t kThreads = 48;
// A silent stream gets a comment line this often, so a page that is gone shows.
constexpr std::chrono::seconds kKeepAlive{15};

constexpr const char* kSpentLaunchText =
    "Diese Startadresse gilt nicht mehr: Sie öffnet varnix nur einmal. "
    "Bitte die Adresse öffnen, die varnix beim Start ausgegeben hat.";

// The start page and its script: what a tab reloads into, reachable without
// the token, which the tab kept in its session storage.
bool opensWithoutToken(const httplib::Request& req) {
  // Only GET of "/launch" or of the launch script passes without a token; any other method on
  // these paths still needs one.
  return req.method == "GET" && (req.path == "/launch" || req.path == std::string("/") + std::string(kLaunchScript));
}

void reply(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
  res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json; charset=utf-8");
}

void replyError(httplib::Response& res, int status, const std::string& text) { reply(res, status, {{"error", text}}); }

// The view points into the request's headers and is valid only while `req` lives.
std::optional<std::string_view> header(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// The body as JSON; an error text for the page otherwise.
Result<json> bodyJson(const httplib::Request& req) {
  // With exceptions off, bad JSON, an empty body included, gives a discarded value instead of
  // throwing.
  json value = json::parse(req.body, nullptr, false);
  if (value.is_discarded()) return fail("Der Aufruf ist kein gültiges JSON.");
  return value;
}

}  // namespace

struct BrowserServer::Impl {
  BrowserServerOptions options;
  BrowserShell& shell;
  Caller call;
  CloseAsk close;
  std::string token;
  LaunchCodes launchCodes;
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listenEnded = false;

  Impl(BrowserServerOptions o, BrowserShell& s, Caller c, CloseAsk x)
      : options(std::move(o)), shell(s), call(std::move(c)), close(std::move(x)) {
    // A passed-on token of the wrong shape is silently replaced by a new one, so pages holding the
    // old one are then refused.
    token = validAccessToken(options.token) ? options.token : newSecretToken();
  }

  bool allowed(const httplib::Request& req) const {
    std::optional<std::string_view> given;
    // The first source found wins with no fallback: a wrong token in the path is refused even when
    // the header holds the right one.
    if (auto inPath = splitPathToken(req.path)) given = inPath->token;
    else if (req.has_param("token")) given = std::string_view(req.params.find("token")->second);
    else given = header(req, "X-Varnix-Token");
    // A missing Host becomes "", which never matches the own host, so the request is refused.
    const RequestFacts facts{header(req, "Host").value_or(""), header(req, "Origin"), given};
    // The start page is checked by host and origin alone.
    if (opensWithoutToken(req)) return ownPlace(facts, port);
    return requestAllowed(facts, token, port);
  }

  void servePage(const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    if (auto inPath = splitPathToken(path)) path = inPath->rest;
    // "/" maps to index.html; otherwise the leading slash is dropped, so "/<token>/main.js"
    // becomes "main.js".
    sendPage(path == "/" ? std::string("index.html") : std::string(path.substr(1)), res);
  }

  void sendPage(const std::string& path, httplib::Response& res) {
    // The configured pages are tried first, and the built-in source only for the shell's own
    // pages.
    auto body = options.pages.read(path);
    // A pages folder without the program's own scripts still gets them.
    if (!body && isShellPage(path)) body = PageSource().read(path);
    if (!body) return replyError(res, 404, "Seite nicht gefunden: /" + path);
    // Only index.html gets the bridge with the token, and serveLaunch sends this same page after a
    // code is redeemed.
    if (path == "index.html") *body = withBridge(*body, token);
    res.set_header("Content-Security-Policy", std::string(kPagePolicy));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The address holds the token; no page may pass it on.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(std::move(*body), std::string(pageMediaType(path)));
  }

  // With a code: the pages, once, holding the token; without: the start page
  // that trades the token the tab kept for a fresh code.
  void serveLaunch(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("code")) return sendPage(std::string(kLaunchPage), res);
    // A code works once; an unknown or already used code gets a 403.
    if (!launchCodes.redeem(req.get_param_value("code"))) return replyError(res, 403, kSpentLaunchText);
    sendPage("index.html", res);
  }

  void serveCall(const httplib::Request& req, httplib::Response& res) {
    auto args = bodyJson(req);
    if (!args) return replyError(res, 400, args.error().text());
    if (!args->is_array()) return replyError(res, 400, "Die Argumente eines Aufrufs müssen ein JSON-Feld sein.");
    // The method name is the route's capture: letters, digits and underscores only.
    auto value = call(req.matches[1].str(), *args);
    // A failed backend call is still a 200 with an "error" field, which keeps it apart from the
    // 400 and 403 replies about the request itself.
    if (!value) return reply(res, 200, {{"error", value.error().text()}});
    reply(res, 200, {{"result", std::move(*value)}});
  }

  void serveEvents(httplib::Response& res) {
    EventHub& hub = shell.hub();
    auto stream = hub.open();
    res.set_header("Cache-Control", "no-store");
    // The provider is called again and again, each time waiting up to kKeepAlive for one message:
    // a closed stream ends the response by returning false, and a timeout sends the comment line
    // ": \n\n". The lambdas hold the stream by shared pointer, but `hub` by reference, so the
    // shell must outlive the response.
    res.set_chunked_content_provider(
        "text/event-stream",
        [&hub, stream](size_t, httplib::DataSink& sink) {
          auto message = hub.next(*stream, kKeepAlive);
          if (!message) return false;
          if (message->empty()) *message = ": \n\n";
          return sink.write(message->data(), message->size());
        },
        [&hub, stream](bool) { hub.close(stream); });
  }

  void serveAnswer(const httplib::Request& req, httplib::Response& res) {
    auto body = bodyJson(req);
    if (!body) return replyError(res, 400, body.error().text());
    if (!body->is_object() || !body->contains("id") || !(*body)["id"].is_string()) {
      return replyError(res, 400, "Der Antwort fehlt die Dialognummer.");
    }
    // A missing "value" is passed as null; false from answer is reported to the page as a dialog
    // already ended.
    const bool taken = shell.dialogs().answer((*body)["id"].get<std::string>(), body->value("value", json()));
    if (!taken) return reply(res, 200, {{"error", "Dieser Dialog ist schon beendet."}});
    reply(res, 200, {{"result", true}});
  }

  void serveFolders(const httplib::Request& req, httplib::Response& res) {
    auto body = bodyJson(req);
    if (!body) return replyError(res, 400, body.error().text());
    // A body that is not an object yields null and fails the check; an object without "path" gives
    // "".
    const json path = body->is_object() ? body->value("path", json("")) : json();
    if (!path.is_string()) return replyError(res, 400, "Der Anfrage fehlt der Pfad.");
    auto listing = listFolders(path.get<std::string>());
    if (!listing) return reply(res, 200, {{"error", listing.error().text()}});
    reply(res, 200, {{"result", std::move(*listing)}});
  }

  void routes() {
    // Every connection runs on this pool, and each open event stream holds one of its 48 threads
    // for as long as it lasts.
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_payload_max_length(options.maxBody);
    // The library's default also shares the port (SO_REUSEPORT); a second
    // program on a taken port must fail instead of taking half its requests.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      // Setting only SO_REUSEADDR replaces the library's socket options, so a taken port makes the
      // bind fail.
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Unhandled lets routing go on to the handlers below.
      if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      replyError(res, 403, "Zugriff verweigert.");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
      // A body a handler already set, such as a 404 text, is kept; only empty error replies get
      // the JSON text.
      if (!res.body.empty()) return;
      if (res.status == 413) {
        // Whole megabytes by integer division: the default 64 MiB shows as 64, and a limit under 1
        // MiB would show 0.
        replyError(res, 413, "Der Aufruf ist zu groß (höchstens " + std::to_string(options.maxBody / (1024 * 1024)) + " MB).");
      } else {
        replyError(res, res.status, "Ungültige Anfrage.");
      }
    });
    // Routes are matched in the order they are registered, so "/events" and "/launch" come before
    // the catch-all page pattern, which would match them too.
    server.Post(R"(/call/([A-Za-z0-9_]+))", [this](const auto& req, auto& res) { serveCall(req, res); });
    server.Get("/events", [this](const auto&, auto& res) { serveEvents(res); });
    server.Post("/shell/answer", [this](const auto& req, auto& res) { serveAnswer(req, res); });
    server.Post("/shell/folders", [this](const auto& req, auto& res) { serveFolders(req, res); });
    // The reply carries close()'s answer: true means the program stays open.
    server.Post("/shell/quit", [this](const auto&, auto& res) { reply(res, 200, {{"result", close()}}); });
    server.Post("/shell/launch", [this](const auto&, auto& res) {
      // A relative address with a fresh code, which the page opens itself.
      reply(res, 200, {{"result", "launch?code=" + launchCodes.issue()}});
    });
    server.Get("/launch", [this](const auto& req, auto& res) { serveLaunch(req, res); });
    server.Get(R"(/[A-Za-z0-9_./-]*)", [this](const auto& req, auto& res) { servePage(req, res); });
  }
};

BrowserServer::BrowserServer(BrowserServerOptions options, BrowserShell& shell, Caller call, CloseAsk close)
    : impl_(std::make_unique<Impl>(std::move(options), shell, std::move(call), std::move(close))) {
  impl_->routes();
}

BrowserServer::~BrowserServer() { stop(); }

Status BrowserServer::start() {
  Impl& s = *impl_;
  if (s.options.port > 0) {
    const auto until = std::chrono::steady_clock::now() + s.options.portWait;
    // Tries again every 50 ms until portWait has passed; with the default wait of 0 a taken port
    // fails after the first attempt.
    while (!s.server.bind_to_port("127.0.0.1", s.options.port)) {
      if (std::chrono::steady_clock::now() >= until) {
        return fail("Port " + std::to_string(s.options.port) + " auf 127.0.0.1 ist nicht frei.");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s.port = s.options.port;
  } else {
    // The library reports failure as a port of -1.
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return fail("Kein freier Port auf 127.0.0.1.");
  }
  // listenEnded is set whenever the loop returns, whether through stop() or because it could not
  // run.
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenEnded = true;
  });
  // A stop before the loop runs would be missed, and the join would wait forever.
  while (!s.server.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop ended without ever running, so the bind is unusable and the thread is already done.
  if (s.listenEnded) {
    s.thread.join();
    return fail("Der Server auf 127.0.0.1 ließ sich nicht starten.");
  }
  return {};
}

void BrowserServer::stop() {
  // Nothing to do when the server never started or was stopped already, so the destructor after
  // stop() does nothing.
  if (!impl_->thread.joinable()) return;
  impl_->server.stop();
  impl_->thread.join();
}

int BrowserServer::port() const { return impl_->port; }
const std::string& BrowserServer::token() const { return impl_->token; }
std::string BrowserServer::address() const {
  // The token travels in the query, where allowed() reads it.
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
std::string BrowserServer::launchAddress() {
  // Each call issues a new one-time code, which is why this method is not const.
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/launch?code=" + impl_->launchCodes.issue();
}

}  // namespace varnix
