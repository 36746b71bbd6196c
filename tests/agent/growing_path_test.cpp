/*
 * Checks growingPath, which returns the first complete string value under a path, from, command,
 * query or url key in tool arguments that may still be arriving. An unfinished value, a key like
 * filepath, key text inside a value or a bad escape gives an empty string.
 */
#include "agent/growing_path.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(GrowingPath, ReadsTheFirstCompleteValue) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"path": "src/a.ts)", ""},
      {R"({"path": "src/a.ts")", "src/a.ts"},
      {R"({"path":"src/a.ts","content":"x)", "src/a.ts"},
      {R"({"content": "lang", "path"  :  "b.txt")", "b.txt"},
      {R"({"from": "alt.txt", "to": "neu.txt"})", "alt.txt"},
      {R"({"command": "npm run build && echo \"fertig\""})", R"(npm run build && echo "fertig")"},
      {R"({"command": "eins\nzwei"})", "eins"},
      {R"({"query": "wetter bern"})", "wetter bern"},
      {R"({"url": "https://example.org/a"})", "https://example.org/a"},
      {R"({"filepath": "x.txt", "content": "y"})", ""},
      {R"({"content": "\"path\": \"falsch.txt\" steht im Text)", ""},
      {R"({"path": 7, "url": "https://a.b"})", "https://a.b"},
      {R"({"path": "kaputt\q"})", ""},
      {"", ""},
      {"{\"path\": \"" + std::string(100, 'a') + "\"}", std::string(80, 'a') + "…"},
      {"{\"content\": \"" + std::string(2000, 'x') + "\", \"path\": \"spät.txt\"}", ""},
  };
  // A non-string value is passed over for the next key, and a value ends at an escaped newline.
  // Long values are cut to 80 characters plus an ellipsis.
  for (const auto& [args, want] : cases) EXPECT_EQ(growingPath(args), want) << args;
}

}  // namespace
}  // namespace varnix
