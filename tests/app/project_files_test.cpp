// The project beside the chat through the backend: dropped files, the preview
// server against path tricks with a real HTTP client, background output.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app_rig.h"

namespace varnix::testing {
namespace {

namespace fs = std::filesystem;

// The rig's project folder holds the inner files, and a second temp folder holds the outer ones.
// The test drops twelve paths at once. Each reported entry has the file's name plus exactly one of
// image, path, text or error. Only the first ten paths are reported.
TEST(ProjectFiles, DroppedFilesAreSorted) {
  AppRig rig;
  TempDir outside;
  // A file inside the project comes back as an image data URL because of its extension, even
  // though it lies in the project.
  writeFile(rig.project / "innen.png", "PNGDATA");
  // A non-image file inside the project is reported as a path relative to the project, not as its
  // text.
  writeFile(rig.project / "innen.txt", "x");
  fs::create_directory(rig.project / "innen-ordner");
  writeFile(outside / "bild.JPG", "JPEG");
  // This file is one byte over 15 × 1024 × 1024, so it is just past the image limit named in the
  // expected error.
  writeFile(outside / "gross.png", std::string(15 * 1024 * 1024 + 1, 'x'));
  // This checks text cleanup: the CRLF must come back as a plain LF, and the stray 0xFF byte must
  // come back as the UTF-8 replacement character.
  writeFile(outside / "notiz.txt", "Zeile\r\nzwei\xff");
  writeFile(outside / "leer.txt", "");
  // The embedded NUL byte makes this count as non-text, so it is refused rather than attached.
  writeFile(outside / "bin.dat", std::string("a\0b", 3));
  // This file is one byte over 100 × 1024, so it is just past the text attachment limit.
  writeFile(outside / "lang.txt", std::string(100 * 1024 + 1, 'x'));
  fs::create_directory(outside / "ordner");
  const std::string sid = rig.openProject();

  struct Case {
    std::string path;
    std::string key;
    std::string value;
  };
  // The key chosen for each path depends on where it lies and what it is. For example, bild.JPG
  // lies outside the project and its extension is upper case, yet it is still sent as image/jpeg.
  const std::vector<Case> cases = {
      {(rig.project / "innen.png").string(), "image", "data:image/png;base64,UE5HREFUQQ=="},
      {(rig.project / "innen.txt").string(), "path", "innen.txt"},
      {(rig.project / "innen-ordner").string(), "path", "innen-ordner"},
      {(outside / "bild.JPG").string(), "image", "data:image/jpeg;base64,SlBFRw=="},
      {(outside / "gross.png").string(), "error", "Das Bild ist zu groß (höchstens 15 MB)."},
      {(outside / "notiz.txt").string(), "text", "Zeile\nzwei\xEF\xBF\xBD"},
      {(outside / "leer.txt").string(), "text", ""},
      {(outside / "bin.dat").string(), "error", "Nur Textdateien lassen sich anhängen."},
      {(outside / "lang.txt").string(), "error", "Datei ist zu groß zum Anhängen (höchstens 100 KB)."},
      {(outside / "ordner").string(), "error", "Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede."},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  paths.push_back((outside / "elf.txt").string());
  paths.push_back((outside / "zwoelf.txt").string());
  rig.app->dropped(paths);
  auto event = rig.shell->waitFor("drop");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["sid"], sid);
  const auto& files = event->payload["files"];
  ASSERT_EQ(files.size(), 10u) << "only the first ten";
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(files[i].value(cases[i].key, "<fehlt>"), cases[i].value) << cases[i].path;
    // The check cuts the dumped entry to 200 characters. This keeps the failure message short when
    // an image payload is large.
    EXPECT_EQ(files[i].size(), 2u) << "the name and exactly one more key: " << files[i].dump().substr(0, 200);
  }
  // The name is the bare file name, even for a file outside the project.
  EXPECT_EQ(files[5]["name"], "notiz.txt");

  // A single path that does not exist still gives a drop event, and its entry carries an error
  // instead of failing the whole drop.
  rig.app->dropped({(outside / "fehlt.txt").string()});
  auto missing = rig.shell->waitFor("drop", {}, std::chrono::seconds(5), 2);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->payload["files"][0]["error"].get<std::string>().empty());
}

TEST(ProjectFiles, PreviewServerStaysInTheProject) {
  AppRig rig;
  TempDir outside;
  writeFile(outside / "geheim.txt", "geheim");
  writeFile(rig.project / "index.html", "<h1>Start</h1>");
  writeFile(rig.project / "sub" / "seite mit leer.html", "<p>Seite</p>");
  writeFile(rig.project / ".git" / "config", "[core]");
  writeFile(rig.project / ".env", "KEY=1");
  // This link lies inside the project but points at a file outside it. It must give 404 like a
  // missing file.
  fs::create_symlink(outside / "geheim.txt", rig.project / "raus.txt");
  // This relative link stays inside the project, so it is served with the target's contents.
  fs::create_symlink("index.html", rig.project / "innen-link.html");
  // A named pipe has no writer here, so reading it would block. The case list expects 404, so the
  // server must refuse it without opening it for reading.
  ASSERT_EQ(::mkfifo((rig.project / "fifo.html").c_str(), 0600), 0);
  const std::string sid = rig.openProject();

  auto missing = rig.call("Preview", json::array({sid, "fehlt.html"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "fehlt.html gibt es im Projekt nicht.");
  // An empty path gives the address of index.html.
  auto address = rig.call("Preview", json::array({sid, ""}));
  ASSERT_TRUE(address) << address.error().text();
  // The base is the address up to its last slash. For "…/index.html", that leaves the server
  // origin plus the secret prefix.
  const std::string base = address->get<std::string>().substr(0, address->get<std::string>().rfind('/'));
  EXPECT_EQ(*address, base + "/index.html");
  EXPECT_EQ(*rig.call("Preview", json::array({sid, "sub/seite mit leer.html"})), base + "/sub/seite%20mit%20leer.html");
  // The window gets the secret prefix with the address; the server without it answers nothing.
  const std::string origin = base.substr(0, base.find('/', std::string_view("http://").size()));
  const std::string prefix = base.substr(origin.size());
  // The prefix is a slash followed by at least 32 more characters.
  ASSERT_GE(prefix.size(), 33u) << base;

  httplib::Client client(origin);
  // Short timeouts make a hung server fail the test instead of stalling it.
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // Each refused case gives the same 404 body as a truly missing file, so the answers do not show
  // which paths exist. The refused cases are traversal in plain, percent-encoded and mixed form,
  // hidden entries, an outside link and a pipe.
  const std::vector<Case> cases = {
      {"/", 200, "<h1>Start</h1>"},
      {"/sub/seite%20mit%20leer.html", 200, "<p>Seite</p>"},
      {"/innen-link.html", 200, "<h1>Start</h1>"},
      {"/../../etc/passwd", 404, "404 page not found"},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, "404 page not found"},
      {"/sub/..%2f..%2fetc/passwd", 404, "404 page not found"},
      {"/.git/config", 404, "404 page not found"},
      {"/.env", 404, "404 page not found"},
      {"/raus.txt", 404, "404 page not found"},
      {"/fifo.html", 404, "404 page not found"},
      {"/fehlt", 404, "404 page not found"},
  };
  for (const Case& c : cases) {
    auto res = client.Get(prefix + c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    // The no-store and nosniff headers are checked only on successful responses.
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    }
  }
  auto unprefixed = client.Get("/index.html");
  ASSERT_TRUE(unprefixed);
  EXPECT_EQ(unprefixed->status, 404);
  // The prefix is right, but the Host header names another host, so the request is refused with
  // 403 "gesperrt".
  auto rebound = client.Get(prefix + "/", {{"Host", "evil.example:80"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(rebound->body, "gesperrt");
  // The server only reads, so a POST to an existing file is refused with 403.
  auto posted = client.Post(prefix + "/index.html", "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 403);
  // Range bytes 1–3 are inclusive. In "<h1>Start</h1>" these are the characters at offsets 1, 2
  // and 3, which gives "h1>".
  auto ranged = client.Get(prefix + "/index.html", {{"Range", "bytes=1-3"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "h1>");

  // Deleting the session closes its server.
  ASSERT_TRUE(rig.call("DeleteSession", json::array({sid})));
  // A new client is used so that no connection is reused from the earlier client. A failed connect
  // makes Get return a false result.
  httplib::Client after(origin);
  after.set_connection_timeout(1);
  EXPECT_FALSE(after.Get(prefix + "/"));
}

// An unknown session id gives different results by method. SuggestFiles returns an empty list,
// while the listing, viewing, preview and background methods return one shared error text.
TEST(ProjectFiles, ListingsPreviewsAndSuggestionsNeedALiveSession) {
  AppRig rig;
  writeFile(rig.project / "app.js", "console.log(1)");
  const std::string sid = rig.openProject();
  auto listed = rig.call("ListFiles", json::array({sid, ""}));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["name"], "app.js");
  auto viewed = rig.call("ViewFile", json::array({sid, "app.js"}));
  ASSERT_TRUE(viewed);
  EXPECT_EQ((*viewed)["text"], "console.log(1)");
  // Suggestions match on the name prefix: "ap" finds app.js.
  EXPECT_EQ(*rig.call("SuggestFiles", json::array({sid, "ap"})), json::array({"app.js"}));
  EXPECT_EQ(*rig.call("SuggestFiles", json::array({"fremd", "ap"})), json::array());
  for (const char* method : {"ListFiles", "ViewFile", "Preview", "BackgroundOutput", "StopBackground"}) {
    auto r = rig.call(method, json::array({"fremd", ""}));
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error().text(), "Erst einen Projektordner öffnen.") << method;
  }
  // The session is live, but the background id is unknown, so BackgroundOutput fails.
  EXPECT_FALSE(rig.call("BackgroundOutput", json::array({sid, "b9"})));
}

}  // namespace
}  // namespace varnix::testing
