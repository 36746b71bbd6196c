// The pieces of the browser shell that need no server: the start page's
// rewrite, the page paths and the pages built into the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "base/secret_token.h"
#include "shell/browser/access_guard.h"
#include "shell/browser/index_rewrite.h"
#include "shell/browser/launch_codes.h"
#include "shell/pages/embedded_pages.h"
#include "shell/pages/page_source.h"
#include "support/temp_dir.h"

namespace varnix::testing {
namespace {

// The bridge tag goes right after an opening head tag in either case, attributes and all.
// "<header>" is not a head: without a head the tag follows the doctype, or starts the text when
// there is none. Relative src and href values in single or double quotes get "T/" in front, and a
// root path "/s/..." becomes "/T/s/...".
TEST(IndexRewrite, BridgeComesFirstAndOwnFilesLieBelowTheToken) {
  struct Case {
    const char* what;
    std::string html;
    std::string want;
  };
  const std::string bridge = "<script src=\"bridge.js?token=T\"></script>";
  const Case cases[] = {
      {"head", "<!doctype html><html><head><meta charset=\"utf-8\"></head></html>",
       "<!doctype html><html><head>" + bridge + "<meta charset=\"utf-8\"></head></html>"},
      {"head with attributes", "<HEAD lang=\"de\"><title>x</title>", "<HEAD lang=\"de\">" + bridge + "<title>x</title>"},
      {"header is no head", "<!DOCTYPE html><header>x</header>", "<!DOCTYPE html>" + bridge + "<header>x</header>"},
      {"no head at all", "<p>x</p>", bridge + "<p>x</p>"},
      {"own module and style", "<head></head><script type=\"module\" src=\"main.js\"></script><link href='style.css'>",
       "<head>" + bridge + "</head><script type=\"module\" src=\"T/main.js\"></script><link href='T/style.css'>"},
      {"query and fragment kept", "<head></head><a href=\"a.html?x=1#top\">",
       "<head>" + bridge + "</head><a href=\"T/a.html?x=1#top\">"},
      {"from the root", "<head></head><link href=\"/s/style.css\">", "<head>" + bridge + "</head><link href=\"/T/s/style.css\">"},
      {"foreign, data, fragment and scheme-relative untouched",
       "<head></head><a href=\"https://x.example/a\"><img src=\"data:image/png;base64,AA\"><a href=\"#top\">"
       "<img src=\"//x.example/p.png\"><a href=\"mailto:a@b\">",
       "<head>" + bridge + "</head><a href=\"https://x.example/a\"><img src=\"data:image/png;base64,AA\"><a href=\"#top\">"
       "<img src=\"//x.example/p.png\"><a href=\"mailto:a@b\">"},
      {"attribute names inside words untouched", "<head></head><div data-src=\"a.js\" xhref=\"b\">",
       "<head>" + bridge + "</head><div data-src=\"a.js\" xhref=\"b\">"},
      {"unquoted and unterminated values left alone", "<head></head><img src=a.png><img src=\"b.png",
       "<head>" + bridge + "</head><img src=a.png><img src=\"b.png"},
  };
  // withBridge takes the html and the token that goes into the bridge tag and into every rewritten
  // address.
  for (const Case& c : cases) EXPECT_EQ(withBridge(c.html, "T"), c.want) << c.what;
}

// A path yields a token only when its first folder is exactly 64 lower-case hex digits followed by
// a slash. The rest keeps that slash, so "/<token>/" gives "/".
TEST(AccessGuard, TokenAsTheFirstFolderOfAPath) {
  const std::string token(64, 'c');
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> rest;
  };
  const Case cases[] = {
      {"a file below the token", "/" + token + "/main.js", "/main.js"},
      {"a folder below the token", "/" + token + "/a/b.js", "/a/b.js"},
      {"the token's folder itself", "/" + token + "/", "/"},
      {"no slash after the token", "/" + token, std::nullopt},
      {"longer first folder", "/" + token + "d/main.js", std::nullopt},
      {"shorter first folder", "/" + token.substr(1) + "/main.js", std::nullopt},
      {"upper-case digits", "/" + std::string(64, 'C') + "/main.js", std::nullopt},
      {"not hex", "/" + std::string(64, 'g') + "/main.js", std::nullopt},
      {"no leading slash", token + "/main.js", std::nullopt},
      {"a plain file", "/main.js", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = splitPathToken(c.path);
    // Asserting the presence first makes the dereference of c.rest below reachable only when both
    // sides hold a value.
    ASSERT_EQ(got.has_value(), c.rest.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->token, token) << c.what;
    EXPECT_EQ(got->rest, *c.rest) << c.what;
  }
}

// Besides the token's form, this checks that requestAllowed admits a request from the own host
// with no origin only when its token equals the expected one. An empty expected token admits
// nothing, not even an empty request token.
TEST(AccessToken, IsLongRandomHex) {
  const std::string a = newSecretToken();
  const std::string b = newSecretToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(requestAllowed({"127.0.0.1:80", std::nullopt, a}, a, 80));
  EXPECT_FALSE(requestAllowed({"127.0.0.1:80", std::nullopt, b}, a, 80));
  EXPECT_FALSE(requestAllowed({"127.0.0.1:80", std::nullopt, ""}, "", 80));
}

// Each code is redeemed at most once, and an empty code never counts. Failed redeems do not spend
// a code, so the later loop can still redeem every code that is kept.
TEST(LaunchCodes, EachOpensOnceAndTheOldestUnusedLapse) {
  LaunchCodes codes;
  const std::string first = codes.issue();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(codes.redeem(first));
  EXPECT_FALSE(codes.redeem(first));
  EXPECT_FALSE(codes.redeem(""));

  std::vector<std::string> issued;
  // Using <= issues kKept + 1 codes, one more than are kept, so the first of them lapses.
  for (size_t i = 0; i <= LaunchCodes::kKept; ++i) issued.push_back(codes.issue());
  EXPECT_FALSE(codes.redeem(issued.front()));
  // Half of a valid code is refused, so matching is on the whole code.
  EXPECT_FALSE(codes.redeem(issued.back().substr(0, 32)));
  for (size_t i = 1; i < issued.size(); ++i) EXPECT_TRUE(codes.redeem(issued[i])) << i;
}

TEST(PageSource, PathsNeverLeaveThePages) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {{"index.html", true},  {"img/logo.svg", true}, {"", false},         {"../x", false},
                        {"a/../../x", false},  {"./a", false},         {"/etc/passwd", false}, {"a//b", false},
                        {"a\\..\\b", false},   {"a/", false},          {std::string("a\0b", 3), false}};
  // Only non-empty relative paths made of plain segments pass. "." and ".." segments, empty
  // segments, a leading or trailing slash, backslashes and NUL bytes all fail.
  for (const Case& c : cases) EXPECT_EQ(isPagePath(c.path), c.ok) << c.path;

  TempDir root;
  std::filesystem::create_directories(root / "pages" / "sub");
  { std::ofstream(root / "pages" / "sub" / "a.js") << "eins"; }
  { std::ofstream(root / "geheim.txt") << "nein"; }
  PageSource pages(root / "pages");
  EXPECT_EQ(pages.read("sub/a.js").value_or(""), "eins");
  EXPECT_FALSE(pages.read("../geheim.txt"));
  // A folder is not a page, even when its path is valid.
  EXPECT_FALSE(pages.read("sub"));
  // A valid path to no file yields no value instead of an error text.
  EXPECT_FALSE(pages.read("fehlt.js"));
  // Read afresh: a change shows without restarting.
  { std::ofstream(root / "pages" / "sub" / "a.js") << "zwei"; }
  EXPECT_EQ(pages.read("sub/a.js").value_or(""), "zwei");
}

TEST(PageSource, BuiltInPagesAreExactlyThePagesFolder) {
  // PAGES names the pages folder in the source tree; the set built into the program must equal its
  // regular files in both directions.
  const std::filesystem::path folder = PAGES;
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Only regular files count, since the recursive iterator also yields the folders.
    if (entry.is_regular_file()) onDisk.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  std::set<std::string> built;
  for (const auto& [path, body] : embeddedPages()) built.insert(std::string(path));
  EXPECT_EQ(built, onDisk);
  EXPECT_TRUE(built.contains(std::string(kBridgeScript)));
  // A PageSource built with no folder must return for every page exactly the bytes of the file on
  // disk.
  for (const std::string& path : onDisk) EXPECT_EQ(PageSource().read(path), readFile(folder / path)) << path;
}

TEST(PageSource, MediaTypes) {
  EXPECT_EQ(pageMediaType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(pageMediaType("a/b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(pageMediaType("x.svg"), "image/svg+xml");
  // Only the text types carry a charset, and a name without an extension falls back to a generic
  // binary type.
  EXPECT_EQ(pageMediaType("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace varnix::testing
