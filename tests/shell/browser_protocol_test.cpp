// The browser shell's protocol over real HTTP on loopback, with the real
// backend behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/bridge.h"
#include "shell/browser/browser_server.h"
#include "shell/browser/browser_shell.h"
#include "shell/page_client.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// One App, one BrowserShell and a BrowserServer on loopback serving the fixture pages. Members
// initialise in declaration order, so data exists before home points XDG_CONFIG_HOME at it, and
// the shell exists before serve uses it.
class BrowserProtocol : public ::testing::Test {
 protected:
  TempDir data;
  ScopedEnv home{"XDG_CONFIG_HOME", data.path().c_str()};
  std::unique_ptr<App> app = NewApp();
  bool quitAsked = false;
  int closeAsks = 0;
  // The shell's quit callback only records the request;
  // PageAskingToCloseGoesThroughTheBackendsQuestion reads it after Quit.
  std::shared_ptr<BrowserShell> shell = std::make_shared<BrowserShell>([this] { quitAsked = true; });
  std::unique_ptr<BrowserServer> server;

  // Every test starts with default options; a test that needs others calls serve again.
  void SetUp() override { serve({}); }

  // Stops any earlier server first. The options' pages folder is always replaced by the fixture
  // pages, bridge calls go to callBridge on the app, and the close question goes to a counter.
  // app->startup then runs again with the shell on every serve.
  void serve(BrowserServerOptions options) {
    if (server) server->stop();
    options.pages = PageSource(std::filesystem::path(FIXTURES) / "pages");
    server = std::make_unique<BrowserServer>(
        std::move(options), *shell,
        [this](std::string_view method, const json& args) { return callBridge(*app, method, args); },
        [this] { return ++closeAsks == 1; });
    // ASSERT in a void helper returns from serve only, not from the test, so a failed start also
    // skips app->startup.
    ASSERT_TRUE(server->start());
    app->startup(shell);
  }

  void TearDown() override {
    // The shell ends before the server stops; as the tests below show, ending it ends waiting
    // dialogs and open event streams.
    shell->end();
    server->stop();
  }

  // A new client on each call, bound to the current server's port and token, so it follows a
  // server replaced by serve.
  PageClient page() { return PageClient(server->port(), server->token()); }
  std::string own() { return "127.0.0.1:" + std::to_string(server->port()); }
};

TEST_F(BrowserProtocol, RequestsWithoutTokenOwnHostAndOwnOriginAreRefused) {
  const std::string port = std::to_string(server->port());
  const std::string good = "?token=" + server->token();
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"token in the query", "/" + good, {}, 200},
      {"token in the header", "/", {{"X-Varnix-Token", server->token()}}, 200},
      {"host named localhost", "/" + good, {{"Host", "localhost:" + port}}, 200},
      {"own origin", "/" + good, {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"no token", "/", {}, 403},
      {"no token, event stream", "/events", {}, 403},
      {"wrong token", "/?token=" + std::string(64, 'a'), {}, 403},
      {"token cut short", "/?token=" + server->token().substr(0, 32), {}, 403},
      {"empty token", "/?token=", {}, 403},
      {"foreign host (rebinding)", "/" + good, {{"Host", "evil.example:" + port}}, 403},
      {"own host, other port", "/" + good, {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", "/" + good, {{"Origin", "http://evil.example"}}, 403},
      {"opaque origin", "/" + good, {{"Origin", "null"}}, 403},
      {"https origin", "/" + good, {{"Origin", "https://127.0.0.1:" + port}}, 403},
      // What a reload lands on needs no token: the tab kept it.
      {"start page without token", "/launch", {}, 200},
      {"start page script without token", "/launch.js", {}, 200},
      {"start page, foreign host", "/launch", {{"Host", "evil.example:" + port}}, 403},
      {"start page, foreign origin", "/launch", {{"Origin", "http://evil.example"}}, 403},
      {"start page by its file name", "/launch.html", {}, 403},
      {"another script without token", "/main.js", {}, 403},
      // A module's imports carry the token in their path.
      {"token as the first folder", "/" + server->token() + "/main.js", {}, 200},
      {"wrong token as the first folder", "/" + std::string(64, 'a') + "/main.js", {}, 403},
      {"token folder wins over the query", "/" + std::string(64, 'a') + "/main.js" + good, {}, 403},
      {"token folder, foreign origin", "/" + server->token() + "/main.js", {{"Origin", "http://evil.example"}}, 403},
      {"token folder, foreign host", "/" + server->token() + "/main.js", {{"Host", "evil.example:" + port}}, 403},
  };
  for (const Case& c : cases) {
    PageReply r = page().get(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Every refusal carries the same error text in a JSON body.
    if (c.status == 403) {
      EXPECT_EQ(r.body.value("error", ""), "Zugriff verweigert.") << c.what;
    }
  }
  // A call with the right token from a foreign origin does not reach the backend.
  PageReply call = page().post("/call/GetState", "[]", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(call.status, 403);
  EXPECT_FALSE(call.body.contains("result"));
}

TEST_F(BrowserProtocol, CallsAnswerWithResultOrErrorText) {
  PageReply state = page().call("GetState", ojson::array());
  ASSERT_EQ(state.status, 200);
  // A fresh App with no folder open reports this version and an empty item list.
  EXPECT_EQ(state.body["result"]["version"], "0.12.4");
  EXPECT_EQ(state.body["result"]["items"], ojson::array());

  struct Case {
    const char* what;
    std::string method;
    std::string body;
    int status;
    std::string error;
  };
  // Errors in the method or its arguments still answer 200 with an error field. Only a body that
  // is no JSON, or no array, gets 400. Stop on an unknown session returns a result, while Compact
  // with no folder open passes on the backend's own error text.
  const Case cases[] = {
      {"unknown method", "Explode", "[]", 200, "Unbekannter Aufruf: Explode"},
      {"too few arguments", "RenameSession", R"(["only-one"])", 200, "Aufruf RenameSession: 2 Argumente erwartet, 1 erhalten"},
      {"argument of the wrong type", "ListSessions", "[42]", 200, "Aufruf ListSessions: Argument 1 hat den falschen Typ"},
      {"malformed JSON", "GetState", "[1, ", 400, "Der Aufruf ist kein gültiges JSON."},
      {"arguments not an array", "GetState", R"({"a": 1})", 400, "Die Argumente eines Aufrufs müssen ein JSON-Feld sein."},
      {"a session that is not open", "Stop", R"(["nope"])", 200, ""},
      {"error of the backend itself", "Compact", R"(["nope"])", 200, "Erst einen Projektordner öffnen."},
  };
  for (const Case& c : cases) {
    PageReply r = page().post("/call/" + c.method, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    // An empty error in a case means a result is expected instead.
    if (c.error.empty()) {
      EXPECT_TRUE(r.body.contains("result")) << c.what << ": " << r.text;
    } else {
      EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
      EXPECT_FALSE(r.body.contains("result")) << c.what;
    }
  }
  // The server is still there after every one of them.
  EXPECT_EQ(page().call("GetState", ojson::array()).status, 200);
}

TEST_F(BrowserProtocol, OversizedBodyIsRefusedWithAClearError) {
  BrowserServerOptions small;
  small.maxBody = 1024 * 1024;
  // serve replaces the server, so the page() calls below reach the new port with a 1 MiB limit;
  // the 2 MiB body exceeds it.
  serve(std::move(small));
  const std::string big = "[\"" + std::string(2 * 1024 * 1024, 'x') + "\"]";
  PageReply r = page().post("/call/ListSessions", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.value("error", ""), "Der Aufruf ist zu groß (höchstens 1 MB).");
  // A small call right after the refusal still answers 200.
  EXPECT_EQ(page().post("/call/ListSessions", R"([""])").status, 200);
}

TEST_F(BrowserProtocol, EveryEventReachesEveryOpenPage) {
  // Each stream opens with the pinned shell:theme event before any emitted event.
  EventReader first(server->port(), server->token());
  EventReader second(server->port(), server->token());
  // The theme is pinned: every page that opens gets it first.
  ASSERT_TRUE(first.waitFor("event: shell:theme"));
  ASSERT_TRUE(second.waitFor("event: shell:theme"));

  shell->Emit("text", {{"sid", "s1"}, {"text", "Hallo\n<b>Welt</b>"}});
  shell->Emit("signedOut", nullptr);
  // Each Emit reaches every stream as "event: name", a "data:" line of compact JSON and a blank
  // line. The newline is escaped as \n, the markup is left as it is, and a nullptr payload is sent
  // as null.
  const std::string text = "event: text\ndata: {\"sid\":\"s1\",\"text\":\"Hallo\\n<b>Welt</b>\"}\n\n";
  for (EventReader* reader : {&first, &second}) {
    EXPECT_TRUE(reader->waitFor(text)) << reader->text();
    EXPECT_TRUE(reader->waitFor("event: signedOut\ndata: null\n\n")) << reader->text();
  }
  // The hub counts the two readers as its open streams.
  EXPECT_EQ(shell->hub().openStreams(), 2u);
  shell->end();
  // Ending the shell closes every stream, so both readers see their stream end.
  EXPECT_TRUE(first.waitEnded());
  EXPECT_TRUE(second.waitEnded());
}

TEST_F(BrowserProtocol, DroppedStreamIsCleanedUpAndOthersGoOn) {
  EventReader staying(server->port(), server->token());
  EventReader leaving(server->port(), server->token());
  ASSERT_TRUE(staying.waitFor("shell:theme"));
  ASSERT_TRUE(leaving.waitFor("shell:theme"));
  // The dropped reader is still counted until the hub notices it.
  leaving.drop();

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int n = 0;
  // Notices keep flowing while waiting, for at most 10 s, until the hub counts only the staying
  // stream.
  while (shell->hub().openStreams() > 1 && std::chrono::steady_clock::now() < deadline) {
    shell->Emit("notice", {{"sid", "s"}, {"text", std::to_string(++n)}});
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(shell->hub().openStreams(), 1u);
  EXPECT_TRUE(leaving.waitEnded());
  shell->Emit("notice", {{"sid", "s"}, {"text", "danach"}});
  EXPECT_TRUE(staying.waitFor("\"text\":\"danach\""));
  // A page that comes back gets a stream again.
  EventReader back(server->port(), server->token());
  // A reader opened after the drop again receives the theme first.
  EXPECT_TRUE(back.waitFor("shell:theme"));
}

// The id of the newest dialog of that kind on the stream once it is not `old`;
// empty when none comes.
std::string newDialog(EventReader& reader, const std::string& kind, const std::string& old = "") {
  const std::string mark = "event: shell:dialog\ndata: ";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = reader.text();
    std::string found;
    // Goes over every shell:dialog event received so far and keeps the id of the last one of the
    // given kind. Parsing does not throw: a data line cut off mid-stream gives a discarded value,
    // which fails is_object and is skipped. If no newline follows yet, substr takes the rest of
    // the text.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const size_t begin = at + mark.size();
      auto request = ojson::parse(text.substr(begin, text.find('\n', begin) - begin), nullptr, false);
      if (request.is_object() && request.value("kind", "") == kind) found = request.value("id", "");
    }
    // Old events stay in reader.text(), so passing the previous id makes the loop wait for a later
    // dialog.
    if (!found.empty() && found != old) return found;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST_F(BrowserProtocol, DialogsWaitForThePagesFirstAnswer) {
  // A dialog that never ends is ended, so a failing check cannot hang the test.
  auto settled = [&](auto& future) {
    if (future.wait_for(10s) == std::future_status::ready) return true;
    shell->end();
    return false;
  };
  EventReader early(server->port(), server->token());
  // A dialog blocks its caller until a page answers through /shell/answer, so it runs on another
  // thread.
  auto folder = std::async(std::launch::async, [&] { return shell->ChooseFolder("Projektordner wählen", "/tmp"); });
  const std::string id = newDialog(early, "folder");
  // The shell is ended before the ASSERT can leave the test, because the destructor of a future
  // from std::async waits for its task.
  if (id.empty()) shell->end();
  ASSERT_FALSE(id.empty());
  // A page opened while the dialog waits is shown it too.
  EventReader late(server->port(), server->token());
  // A page opened while the dialog waits is sent the same request, with the same id.
  EXPECT_EQ(newDialog(late, "folder"), id);

  // Still blocked 100 ms after being shown, because no page has answered yet.
  EXPECT_EQ(folder.wait_for(100ms), std::future_status::timeout);
  PageReply answered = page().post("/shell/answer", ojson({{"id", id}, {"value", "/srv/projekt"}}).dump());
  EXPECT_EQ(answered.body, ojson({{"result", true}}));
  ASSERT_TRUE(settled(folder));
  auto chosen = folder.get();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/srv/projekt");
  for (EventReader* r : {&early, &late}) {
    EXPECT_TRUE(r->waitFor("event: shell:dialogEnd\ndata: {\"id\":\"" + id + "\"}"));
  }

  // Only the first answer counts: a second answer for the same id gets an error.
  PageReply again = page().post("/shell/answer", ojson({{"id", id}, {"value", "/anders"}}).dump());
  EXPECT_EQ(again.body.value("error", ""), "Dieser Dialog ist schon beendet.");
  // An answer body without an id is malformed and gets 400.
  EXPECT_EQ(page().post("/shell/answer", "{}").status, 400);

  struct Case {
    const char* what;
    json value;
    bool yes;
  };
  std::string previous;
  // True, false and null (the page closed the dialog) all come back as values, never as errors,
  // and only true means yes. previous makes each round wait for its own new ask dialog.
  for (const Case& c : {Case{"yes", true, true}, Case{"no", false, false}, Case{"closed", nullptr, false}}) {
    auto asked = std::async(std::launch::async, [&] { return shell->AskYesNo("varnix", "Trotzdem schließen?"); });
    const std::string qid = newDialog(early, "ask", previous);
    previous = qid;
    page().post("/shell/answer", ojson({{"id", qid}, {"value", c.value}}).dump());
    ASSERT_TRUE(settled(asked)) << c.what;
    auto yes = asked.get();
    ASSERT_TRUE(yes) << c.what;
    EXPECT_EQ(*yes, c.yes) << c.what;
  }

  auto cancelled = std::async(std::launch::async, [&] { return shell->ChooseFolder("Projektordner wählen", ""); });
  // Passing the first dialog's id makes newDialog skip it. A null answer to a folder dialog yields
  // an empty path.
  const std::string cid = newDialog(late, "folder", id);
  page().post("/shell/answer", ojson({{"id", cid}, {"value", nullptr}}).dump());
  ASSERT_TRUE(settled(cancelled));
  auto none = cancelled.get();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST_F(BrowserProtocol, EndingTheShellEndsAWaitingDialog) {
  // The save dialog starts before any reader exists; the reader below still receives its request
  // with the name and filters.
  auto save = std::async(std::launch::async, [&] {
    return shell->ChooseSaveFile("Exportieren", "sitzung.md", {{"Markdown (*.md)", "*.md"}});
  });
  EventReader reader(server->port(), server->token());
  EXPECT_TRUE(reader.waitFor("\"name\":\"sitzung.md\",\"filters\":[{\"name\":\"Markdown (*.md)\",\"pattern\":\"*.md\"}]"));
  // Ending the shell makes the waiting dialog fail with this error text. A dialog asked after that
  // fails at once instead of waiting.
  shell->end();
  auto result = save.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Das Fenster wird geschlossen.");
  EXPECT_FALSE(shell->AskYesNo("varnix", "noch?"));
}

TEST_F(BrowserProtocol, FolderListingForTheDialog) {
  TempDir dir;
  std::filesystem::create_directories(dir / "beta");
  std::filesystem::create_directories(dir / "alpha");
  std::filesystem::create_directories(dir / ".versteckt");
  std::ofstream(dir / "datei.txt") << "x";

  // "beta/.." comes back as dir itself. Only subfolders are listed, sorted, without files and
  // without folders whose names start with a dot.
  PageReply r = page().post("/shell/folders", ojson({{"path", (dir / "beta" / "..").string()}}).dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["result"]["path"], dir.path().string());
  EXPECT_EQ(r.body["result"]["parent"], dir.path().parent_path().string());
  EXPECT_EQ(r.body["result"]["folders"], ojson::array({"alpha", "beta"}));

  ScopedEnv fakeHome{"HOME", dir.path().c_str()};
  // An empty path and a path starting with "~" resolve against HOME.
  EXPECT_EQ(page().post("/shell/folders", R"({"path": ""})").body["result"]["path"], dir.path().string());
  EXPECT_EQ(page().post("/shell/folders", R"({"path": "~/alpha"})").body["result"]["path"], (dir / "alpha").string());
  // The root has no parent, reported as "".
  EXPECT_EQ(page().post("/shell/folders", R"({"path": "/"})").body["result"]["parent"], "");

  EXPECT_EQ(page().post("/shell/folders", ojson({{"path", (dir / "fehlt").string()}}).dump()).body.value("error", ""),
            "Ordner nicht gefunden: " + (dir / "fehlt").string());
  EXPECT_EQ(page().post("/shell/folders", R"({"path": "relativ"})").body.value("error", ""),
            "Bitte einen vollständigen Pfad angeben: relativ");
  // A path that is not a string is malformed and gets 400.
  EXPECT_EQ(page().post("/shell/folders", R"({"path": 3})").status, 400);
}

TEST_F(BrowserProtocol, PagesAreServedWithTheBridgeFirstAndThePolicy) {
  httplib::Client cli("127.0.0.1", server->port());
  auto index = cli.Get("/?token=" + server->token());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  // Each page and module is sent with the page policy, and the index also with no-referrer.
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), std::string(kPagePolicy));
  EXPECT_EQ(index->get_header_value("Referrer-Policy"), "no-referrer");
  const std::string& html = index->body;
  const size_t bridge = html.find("<script src=\"bridge.js?token=" + server->token() + "\"></script>");
  ASSERT_NE(bridge, std::string::npos) << html;
  // The bridge tag is inserted before the first meta tag, so it comes first in the page.
  EXPECT_LT(bridge, html.find("<meta"));
  EXPECT_NE(html.find("href=\"" + server->token() + "/style.css\""), std::string::npos);
  EXPECT_NE(html.find("<script type=\"module\" src=\"" + server->token() + "/main.js\"></script>"), std::string::npos) << html;

  // What a module imports, relative to its own address, is served as a script.
  auto module = cli.Get("/" + server->token() + "/core.js");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->status, 200);
  EXPECT_EQ(module->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(module->get_header_value("Content-Security-Policy"), std::string(kPagePolicy));

  // The bridge is the program's own, whatever the pages folder holds.
  auto script = cli.Get("/bridge.js?token=" + server->token());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The bridge is the program's own script, which mentions the backend, whatever the fixture
  // folder holds.
  EXPECT_NE(script->body.find("backend"), std::string::npos);

  // Paths that leave the pages folder, plain or percent-encoded, never answer 200, whether the
  // token is in the query or is the first folder.
  for (const char* path : {"/nichts.js", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/pages/../../x"}) {
    auto r = cli.Get(std::string(path) + "?token=" + server->token());
    ASSERT_TRUE(r) << path;
    EXPECT_NE(r->status, 200) << path;
  }
  // Below the token folder, the path rules hold just the same.
  for (const std::string& below : {std::string("/../CMakeLists.txt"), std::string("/a/../../x"), std::string("/%2e%2e/CMakeLists.txt")}) {
    auto r = cli.Get("/" + server->token() + below);
    ASSERT_TRUE(r) << below;
    EXPECT_NE(r->status, 200) << below;
  }
}

TEST_F(BrowserProtocol, LaunchCodeOpensThePagesOnceAndTheTokenBuysAFreshOne) {
  const std::string token = server->token();
  // The launch address carries a one-time code and never the token.
  const std::string address = server->launchAddress();
  ASSERT_TRUE(address.starts_with("http://" + own() + "/launch?code=")) << address;
  EXPECT_EQ(address.find(token), std::string::npos);
  const std::string path = address.substr(("http://" + own()).size());

  // Refused for a foreign host, the code is not spent by that.
  EXPECT_EQ(page().get(path, {{"Host", "evil.example:" + std::to_string(server->port())}}).status, 403);
  PageReply first = page().get(path);
  EXPECT_EQ(first.status, 200);
  // Redeeming the code serves the index, whose bridge tag carries the token.
  EXPECT_NE(first.text.find("<script src=\"bridge.js?token=" + token + "\"></script>"), std::string::npos) << first.text;
  PageReply again = page().get(path);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body.value("error", ""),
            "Diese Startadresse gilt nicht mehr: Sie öffnet varnix nur einmal. "
            "Bitte die Adresse öffnen, die varnix beim Start ausgegeben hat.");
  // An empty code, a made-up code and even the token itself are refused, and no refusal reveals
  // the token.
  for (const std::string& code : {std::string(), std::string(64, 'a'), token}) {
    PageReply r = page().get("/launch?code=" + code);
    EXPECT_EQ(r.status, 403) << code;
    EXPECT_EQ(r.text.find(token), std::string::npos) << code;
  }

  // The page a reload lands on holds nothing but its script.
  PageReply start = page().get("/launch");
  // /launch without a code is a bare page that only loads launch.js and never holds the token.
  EXPECT_NE(start.text.find("<script src=\"launch.js\"></script>"), std::string::npos) << start.text;
  EXPECT_EQ(start.text.find(token), std::string::npos);

  // Its script trades the kept token for a fresh code; nothing else does.
  httplib::Client cli("127.0.0.1", server->port());
  // Without the token, /shell/launch is refused.
  auto stranger = cli.Post("/shell/launch", "{}", "application/json");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  // With the token, /shell/launch returns a fresh relative launch address.
  PageReply traded = page().post("/shell/launch", "{}");
  const std::string fresh = traded.body.value("result", "");
  ASSERT_TRUE(fresh.starts_with("launch?code=")) << traded.text;
  // The fresh code opens the page once, like the first one.
  EXPECT_EQ(page().get("/" + fresh).status, 200);
  EXPECT_EQ(page().get("/" + fresh).status, 403);
}

TEST_F(BrowserProtocol, PageAskingToCloseGoesThroughTheBackendsQuestion) {
  // The first ask keeps the program open (a turn runs and the user said No), the second lets it close.
  EXPECT_EQ(page().post("/shell/quit", "{}").body, ojson({{"result", true}}));
  EXPECT_EQ(page().post("/shell/quit", "{}").body, ojson({{"result", false}}));
  // Each /shell/quit runs the server's close callback once, so the counter shows both asks.
  EXPECT_EQ(closeAsks, 2);
  // Quit runs the callback given to the BrowserShell at construction, which sets quitAsked.
  shell->Quit();
  EXPECT_TRUE(quitAsked);
}

}  // namespace
}  // namespace varnix::testing
