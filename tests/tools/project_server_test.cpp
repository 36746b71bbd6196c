// The project's loopback file server, asked by a real HTTP client the way a
// page, another user of the machine or a rebinding site would ask it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "preview/project_server.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh project folder, a second folder outside it, and a server started on the
// project, so no case sees another test's files or server.
class ProjectServerTest : public ::testing::Test {
 protected:
  testing::TempDir project;
  testing::TempDir outside;
  std::unique_ptr<ProjectServer> server;
  std::string prefix;  // "/" and the secret

  // The planted names cover spaces, '#' and '?', dotfiles at several depths, a link leading out of
  // the project, a link staying inside it, and a FIFO; the cases below ask for each of them. A
  // failed ASSERT here ends the test before any request is sent.
  void SetUp() override {
    put(project / "index.html", "<h1>Start</h1>");
    put(project / "sub" / "seite mit leer.html", "<p>Seite</p>");
    put(project / "a#b?c" / "index.html", "<p>Raute</p>");
    put(project / "evil.example" / "x.txt", "x");
    put(project / "liste" / "eins.txt", "1");
    put(project / "liste" / "zwei#3.txt", "2");
    put(project / "liste" / ".env", "KEY=geheim");
    put(project / ".git" / "config", "[core]");
    put(project / ".env", "KEY=geheim");
    put(project / "sub" / ".env", "KEY=geheim");
    put(outside / "geheim.txt", "geheim");
    // The link itself sits inside the project, but its target does not, so the case for raus.txt
    // expects 404.
    fs::create_symlink(outside / "geheim.txt", project / "raus.txt");
    // A relative link target is resolved against the link's own folder, so this one stays inside
    // the project and is served like index.html.
    fs::create_symlink("index.html", project / "innen-link.html");
    // Opening a FIFO for reading waits for a writer, so serving it as a plain file could hang; the
    // test expects 404 for it.
    ASSERT_EQ(::mkfifo((project / "fifo.html").c_str(), 0600), 0);
    auto started = ProjectServer::start(project.path());
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
    // The origin is the start of the base address, so cutting it off leaves "/" plus the secret,
    // the part every served path must begin with.
    prefix = server->base().substr(server->origin().size());
  }

  static void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // before the server starts.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Short timeouts make a server that stops answering fail the test quickly instead of stalling
  // it.
  httplib::Client client() const {
    httplib::Client c(server->origin());
    c.set_connection_timeout(2);
    c.set_read_timeout(5);
    return c;
  }
};

TEST_F(ProjectServerTest, AddressesCarryARandomPrefix) {
  EXPECT_TRUE(server->origin().starts_with("http://127.0.0.1:")) << server->origin();
  // 65 characters are the leading '/' plus 64 lowercase hex digits; the next check starts at index
  // 1 to skip that slash.
  EXPECT_EQ(prefix.size(), 65u) << prefix;
  EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef", 1), std::string::npos) << prefix;
  EXPECT_EQ(server->address("sub/seite mit leer.html"), server->base() + "/sub/seite%20mit%20leer.html");
  // '#' and '?' are percent-encoded so they stay part of the folder name, and the closing slash is
  // kept.
  EXPECT_EQ(server->address("a#b?c/"), server->base() + "/a%23b%3Fc/");
  // A second server on the same folder must get a different secret.
  auto other = ProjectServer::start(project.path());
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->base().substr((*other)->origin().size()), prefix);
}

TEST_F(ProjectServerTest, ServesOnlyBelowThePrefixAndNoDotfiles) {
  std::string wrong = prefix;
  // Changing only the last digit gives a wrong secret of the right length, e.g. "...a0" becomes
  // "...a1" and "...a7" becomes "...a0".
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {prefix + "/", 200, "<h1>Start</h1>"},
      {prefix + "/index.html", 200, "<h1>Start</h1>"},
      {prefix + "/sub/seite%20mit%20leer.html", 200, "<p>Seite</p>"},
      {prefix + "/a%23b%3Fc/", 200, "<p>Raute</p>"},
      {prefix + "/innen-link.html", 200, "<h1>Start</h1>"},
      {prefix + "\\index.html", 200, "<h1>Start</h1>"},
      // Without the secret, with a wrong one, or with it only as the start of a name.
      {"/index.html", 404, "404 page not found"},
      {"/", 404, "404 page not found"},
      {wrong + "/index.html", 404, "404 page not found"},
      {prefix + "x/index.html", 404, "404 page not found"},
      {prefix.substr(0, prefix.size() - 1) + "/index.html", 404, "404 page not found"},
      // Dotfiles and folders, however written.
      {prefix + "/.env", 404, "404 page not found"},
      {prefix + "/%2eenv", 404, "404 page not found"},
      {prefix + "/sub/.env", 404, "404 page not found"},
      {prefix + "/.git/config", 404, "404 page not found"},
      {prefix + "/sub/..%2f.env", 404, "404 page not found"},
      {prefix + "\\.env", 404, "404 page not found"},
      // Out of the folder.
      {prefix + "/../../etc/passwd", 404, "404 page not found"},
      {prefix + "/%2e%2e/%2e%2e/etc/passwd", 404, "404 page not found"},
      {prefix + "/raus.txt", 404, "404 page not found"},
      {prefix + "/fifo.html", 404, "404 page not found"},
      {prefix + "/fehlt", 404, "404 page not found"},
  };
  // Every answer, 404s included, must carry nosniff and no-store.
  auto c = client();
  for (const Case& k : cases) {
    auto res = c.Get(k.path);
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    EXPECT_EQ(res->body, k.body) << k.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << k.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << k.path;
  }
}

TEST_F(ProjectServerTest, ForeignHostsAndOtherMethodsAreRefused) {
  // The port is everything after the last ':' of the origin.
  const std::string port = server->origin().substr(server->origin().rfind(':') + 1);
  auto c = client();
  // Each Host differs from the origin's exact host and port: a foreign name, localhost, no port,
  // and a wrong port. All of them are expected to get 403.
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "localhost:" + port, "127.0.0.1", "127.0.0.1:1"}) {
    auto res = c.Get(prefix + "/index.html", {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 403) << host;
    EXPECT_EQ(res->body, "gesperrt") << host;
  }
  const std::string file = prefix + "/index.html";
  const std::vector<std::pair<std::string, std::function<httplib::Result()>>> others = {
      {"POST", [&] { return c.Post(file, "x", "text/plain"); }},
      {"PUT", [&] { return c.Put(file, "x", "text/plain"); }},
      {"DELETE", [&] { return c.Delete(file); }},
      {"OPTIONS", [&] { return c.Options(file); }},
      {"PATCH", [&] { return c.Patch(file, "x", "text/plain"); }},
  };
  for (const auto& [method, send] : others) {
    auto res = send();
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->status, 403) << method;
  }
  // HEAD is still allowed and sends no body; with the range, bytes 1 to 3 of "<h1>Start</h1>" are
  // "h1>".
  auto head = c.Head(prefix + "/index.html");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  auto ranged = c.Get(prefix + "/index.html", {{"Range", "bytes=1-3"}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "h1>");
}

// The Location header as sent: the HTTP client library decodes header values.
std::string sentLocation(const std::string& origin, const std::string& path, const std::string& referer = "") {
  const std::string hostPort = origin.substr(origin.find("//") + 2);
  // A raw socket is used because the HTTP client library decodes header values, so the
  // percent-encoded Location can only be checked as it arrives on the wire.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.find(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Connection: close makes the server end the stream after its reply, so the read loop stops at
    // end of file.
    const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\n" +
                            (referer.empty() ? "" : "Referer: " + referer + "\r\n") + "Connection: close\r\n\r\n";
    if (::write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // 12 is the length of "\r\nLocation: ". The value runs to the next CRLF; if nothing connected or
  // no header came back, the result is "".
  const size_t at = reply.find("\r\nLocation: ");
  if (at == std::string::npos) return "";
  const size_t from = at + 12;
  return reply.substr(from, reply.find("\r\n", from) - from);
}

// Pages written for a site root ("/style.css", "/about") work: a request
// from one of the server's own pages is sent on below the prefix; the same
// request from anyone else, who knows no prefix, finds nothing.
TEST_F(ProjectServerTest, RootAbsoluteReferencesFromOwnPagesLeadBelowThePrefix) {
  std::string wrong = prefix;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // The Referer of one of the server's own pages: the origin, the full prefix, then a path.
  const std::string own = server->origin() + prefix + "/sub/seite%20mit%20leer.html";
  struct Case {
    std::string path;
    std::string referer;
    int status;
    std::string location;
  };
  // A redirect needs a Referer with this origin and the complete prefix, ended by the string's end
  // or '/'. A wrong last digit, extra characters after the prefix, another port, or a prefix cut
  // to 20 characters each get 404. A leading "//" is kept below the prefix, so the target stays on
  // this server.
  const std::vector<Case> cases = {
      {"/index.html", own, 302, prefix + "/index.html"},
      {"/sub/seite%20mit%20leer.html", server->origin() + prefix, 302, prefix + "/sub/seite%20mit%20leer.html"},
      {"/a%23b%3Fc/", server->origin() + prefix + "/", 302, prefix + "/a%23b%3Fc/"},
      {"//evil.example/x.txt", own, 302, prefix + "//evil.example/x.txt"},
      // The dotfile rule still holds below the prefix.
      {"/.env", own, 302, prefix + "/.env"},
      {"/index.html", "", 404, ""},
      {"/index.html", server->origin() + wrong + "/index.html", 404, ""},
      {"/index.html", server->origin() + prefix + "x/index.html", 404, ""},
      {"/index.html", "http://127.0.0.1:1" + prefix + "/index.html", 404, ""},
      {"/index.html", server->origin() + prefix.substr(0, 20), 404, ""},
  };
  auto c = client();
  for (const Case& k : cases) {
    httplib::Headers headers;
    if (!k.referer.empty()) headers.emplace("Referer", k.referer);
    auto res = c.Get(k.path, headers);
    ASSERT_TRUE(res) << k.path << " " << k.referer;
    EXPECT_EQ(res->status, k.status) << k.path << " " << k.referer;
    // Each case is sent twice: through the client for the status, and raw for the undecoded
    // Location.
    EXPECT_EQ(sentLocation(server->origin(), k.path, k.referer), k.location) << k.path << " " << k.referer;
    // With same-origin, browsers send the Referer only to this origin, and the redirect depends on
    // it.
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "same-origin") << k.path;
  }
  // Following the redirect for "/.env" still ends in 404, as the dotfile rule applies below the
  // prefix.
  auto dot = c.Get(prefix + "/.env");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->status, 404);
}

TEST_F(ProjectServerTest, FolderRedirectsStayOnTheServerAndKeepTheName) {
  struct Case {
    std::string path;
    std::string location;
  };
  // A folder asked without its closing slash gets 301 to the slashed name. Doubled slashes and a
  // backslash collapse to one slash, so the Location never begins "//", which would name another
  // host.
  const std::vector<Case> cases = {
      {prefix, prefix + "/"},
      {prefix + "/sub", prefix + "/sub/"},
      {prefix + "/a%23b%3Fc", prefix + "/a%23b%3Fc/"},
      {prefix + "//evil.example", prefix + "/evil.example/"},
      {prefix + "/\\evil.example", prefix + "/evil.example/"},
      {prefix + "///evil.example//", ""},  // a folder asked with its closing slash: no redirect
  };
  auto c = client();
  for (const Case& k : cases) {
    auto res = c.Get(k.path);
    ASSERT_TRUE(res) << k.path;
    if (k.location.empty()) {
      EXPECT_EQ(res->status, 200) << k.path;
      continue;
    }
    EXPECT_EQ(res->status, 301) << k.path;
    EXPECT_EQ(sentLocation(server->origin(), k.path), k.location) << k.path;
  }
  // Without the prefix, "//evil.example" gets a plain 404 and no redirect.
  auto bare = c.Get("//evil.example");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 404);
  EXPECT_FALSE(bare->has_header("Location"));
}

TEST_F(ProjectServerTest, ListingLinksEscapedNamesAndHidesDotfiles) {
  auto res = client().Get(prefix + "/liste/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The title shows the folder path without the secret. The href escapes '#' as %23 while the link
  // text keeps it, and .env is left out.
  EXPECT_EQ(res->body,
            "<!doctype html><meta charset=\"utf-8\"><title>/liste</title><ul>"
            "<li><a href=\"eins.txt\">eins.txt</a></li><li><a href=\"zwei%233.txt\">zwei#3.txt</a></li></ul>");
}

}  // namespace
}  // namespace varnix
