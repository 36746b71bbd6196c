#include "model/line_reader.h"

#include <gtest/gtest.h>

#include "fakes/fake_model.h"
#include "model/http_client.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using namespace fake;

struct Lines {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Reads the body of one chat reply line by line with a small line limit.
Lines readLines(Reply reply, size_t limit) {
  FakeModelServer server;
  server.push(std::move(reply));
  HttpClient http;
  HttpRequest req;
  req.method = "POST";
  req.url = server.baseURL() + "/chat/completions";
  auto res = http.send(Context(), req);
  EXPECT_TRUE(res);
  Lines out;
  if (!res) return out;
  LineReader reader([&body = *res](std::string& out) { return body.read(out); }, limit);
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.error = line.error().text();
      break;
    }
    if (!*line) break;
    out.lines.emplace_back(**line);
  }
  return out;
}

TEST(LineReader, SplitsJoinsAndEndsLines) {
  const Lines got = readLines(Reply::withoutDone({raw("eins\r\nzw"), raw("ei\n\ndr").after(30ms), raw("ei")}), 10);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.lines, (std::vector<std::string>{"eins", "zwei", "", "drei"}));
}

TEST(LineReader, RefusesALineOverTheLimitHoweverItArrives) {
  // All in one piece, the line break included.
  const Lines whole = readLines(Reply::withoutDone({raw("0123456789\nABCDEFGHIJK\nnie\n")}), 10);
  EXPECT_EQ(whole.lines, std::vector<std::string>{"0123456789"});
  EXPECT_EQ(whole.error, "Eine Zeile der Antwort ist zu lang.");
  // In pieces, no line break in sight.
  const Lines pieces = readLines(Reply::withoutDone({raw("012345"), raw("6789AB").after(30ms), raw("\n").after(30ms)}), 10);
  EXPECT_TRUE(pieces.lines.empty());
  EXPECT_TRUE(pieces.error);
  // The last line of a body without a line break.
  const Lines last = readLines(Reply::withoutDone({raw("ok\n0123456789AB")}), 10);
  EXPECT_EQ(last.lines, std::vector<std::string>{"ok"});
  EXPECT_TRUE(last.error);
}

TEST(LineReader, ABrokenBodyIsAnError) {
  const Lines got = readLines(Reply::cutOff({raw("eins\nhalb")}), 100);
  EXPECT_EQ(got.lines, std::vector<std::string>{"eins"});
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->starts_with("Die Verbindung zu 127.0.0.1:")) << *got.error;
  EXPECT_TRUE(got.error->ends_with(" ist abgebrochen.")) << *got.error;
}

}  // namespace
}  // namespace varnix
