/*
 * Tests two glob matchers. NameGlob matches a single file name case-sensitively, and a malformed
 * pattern makes it invalid so that it matches nothing. globToRegexp turns a path glob into RE2
 * expression text that ignores case and is anchored at both ends. Table-driven cases pair each
 * pattern with an input and the expected verdict or exact expression, and each failure message
 * names the pair.
 */
#include <gtest/gtest.h>

#include "search/glob_regexp.h"
#include "search/name_glob.h"

namespace varnix {
namespace {

struct NameCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(NameGlob, ShellPatterns) {
  const NameCase cases[] = {
      {"*.go", "main.go", true},
      {"*.go", "main.GO", false},
      {"*.GO", "main.go", false},
      {"*.go", "main.go.txt", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b", "abab", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "ü.txt", true},  // one character, two bytes
      {"??.txt", "ü.txt", false},
      {"[abc].js", "b.js", true},
      {"[abc].js", "d.js", false},
      {"[^abc].js", "d.js", true},
      {"[^abc].js", "a.js", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[ä-ü]", "ö", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"src/*.go", "main.go", false},
      {"main.go", "main.go", true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(NameGlob(c.pattern).matches(c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(NameGlob, MalformedPatternsMatchNothing) {
  // Unclosed brackets, empty sets, a dash at either end of a set and a trailing backslash each
  // make the glob invalid.
  for (const char* pattern : {"[", "[a", "[]", "[]a]", "[^]", "[a-]", "[-a]", "[a-", "a\\", "*[", "[\\"}) {
    NameGlob glob(pattern);
    EXPECT_FALSE(glob.valid()) << pattern;
    // The names include the patterns' own text, so an invalid glob must not fall back to comparing
    // the text literally.
    for (const char* name : {"", "a", "[", "[a", "a\\", "-", "]"}) EXPECT_FALSE(glob.matches(name)) << pattern;
  }
}

struct GlobCase {
  const char* glob;
  const char* expression;
};

TEST(GlobToRegexp, Translation) {
  const GlobCase cases[] = {
      {"*.md", "(?i)^[^/]*\\.md$"},
      {"**/*.js", "(?i)^(?:.*/)?[^/]*\\.js$"},
      {"src/**", "(?i)^src\\/.*$"},
      {"src/**/test?.go", "(?i)^src\\/(?:.*/)?test[^/]\\.go$"},
      {"docs\\*.md", "(?i)^docs\\/[^/]*\\.md$"},
      {"a+b(c)[d]{e}", "(?i)^a\\+b\\(c\\)\\[d\\]\\{e\\}$"},
      {"größe.txt", "(?i)^größe\\.txt$"},
      {"***", "(?i)^.*[^/]*$"},
      {"", "(?i)^$"},
  };
  for (const GlobCase& c : cases) EXPECT_EQ(globToRegexpText(c.glob), c.expression) << c.glob;
}

struct PathCase {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(GlobToRegexp, CompiledMatchesWholePaths) {
  const PathCase cases[] = {
      {"**/*.js", "app.js", true},
      {"**/*.js", "src/lib/app.js", true},
      {"**/*.js", "src/lib/app.jsx", false},
      {"*.md", "README.MD", true},
      {"*.md", "docs/a.md", false},
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/sub/a.md", false},
      {"docs/**", "docs/sub/a.md", true},
      {"?.txt", "ü.txt", true},
      {"Größe.txt", "größe.TXT", true},
  };
  for (const PathCase& c : cases) {
    auto re = globToRegexp(c.glob);
    ASSERT_TRUE(re.has_value()) << c.glob;
    // FullMatch needs the whole path to match, so *.md rejects docs/a.md because [^/]* cannot
    // cross the slash.
    EXPECT_EQ(RE2::FullMatch(c.path, **re), c.matches) << c.glob << " vs " << c.path;
  }
}

TEST(GlobToRegexp, InvalidUtf8IsAnError) {
  // A 0xff byte cannot occur in UTF-8, so compiling fails and the error text starts with the fixed
  // prefix.
  auto re = globToRegexp("a\xff.txt");
  ASSERT_FALSE(re.has_value());
  EXPECT_TRUE(re.error().text().starts_with("ungültiges Muster: ")) << re.error().text();
}

}  // namespace
}  // namespace varnix
