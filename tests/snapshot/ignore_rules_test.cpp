#include "snapshot/ignore_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "snapshot/project_ignore.h"

namespace varnix {
namespace {

using V = IgnoreVerdict;

struct IgnoreCase {
  const char* rules;
  const char* path;
  bool folder;
  V want;
};

// Each verdict as git gives it for the same ignore file (a folder's own
// verdict as git's walk of the folders judges it).
const IgnoreCase kIgnoreCases[] = {
    // A name without "/" is judged at every depth.
    {"*.log", "a.log", false, V::Ignored},
    {"*.log", "deep/er/a.log", false, V::Ignored},
    {"*.log", "a.logx", false, V::None},
    // A leading or inner "/" ties the pattern to the file's folder.
    {"/root.txt", "root.txt", false, V::Ignored},
    {"/root.txt", "sub/root.txt", false, V::None},
    {"doc/*.txt", "doc/a.txt", false, V::Ignored},
    {"doc/*.txt", "doc/sub/a.txt", false, V::None},
    {"doc/*.txt", "x/doc/a.txt", false, V::None},
    {"a/b/", "a/b", true, V::Ignored},
    {"a/b/", "x/a/b", true, V::None},
    // A trailing "/" names folders only.
    {"out/", "out", true, V::Ignored},
    {"out/", "out", false, V::None},
    {"out/", "src/out", true, V::Ignored},
    // The last matching line decides; "!" takes a path back in.
    {"*.log\n!keep.log", "keep.log", false, V::Included},
    {"*.log\n!keep.log", "other.log", false, V::Ignored},
    {"!keep.log\n*.log", "keep.log", false, V::Ignored},
    {"gen/\n!gen/", "gen", true, V::Included},
    // "**" spans folders, none included; elsewhere it is a plain "*".
    {"**/cache", "cache", true, V::Ignored},
    {"**/cache", "a/b/cache", false, V::Ignored},
    {"logs/**", "logs/a", false, V::Ignored},
    {"logs/**", "logs/a/b", false, V::Ignored},
    {"logs/**", "logs", true, V::None},  // so that the walk goes in and finds what "!" takes back
    {"logs/**\n!logs/keep", "logs/keep", false, V::Included},
    {"a/**/b", "a/b", false, V::Ignored},
    {"a/**/b", "a/x/y/b", false, V::Ignored},
    {"a/**/b", "a/xb", false, V::None},
    {"x**y", "x/y", false, V::None},
    {"x**y", "xaby", false, V::Ignored},
    {"**", "any/thing", false, V::Ignored},
    // "*", "?" and classes stay within one name.
    {"a*/b", "ab/b", false, V::Ignored},
    {"a*/b", "a/x/b", false, V::None},
    {"foo*bar", "fooXbar", false, V::Ignored},
    {"foo*bar", "foo/bar", false, V::None},
    {"?.c", "a.c", false, V::Ignored},
    {"?.c", "ab.c", false, V::None},
    {"[abc].txt", "b.txt", false, V::Ignored},
    {"[abc].txt", "d.txt", false, V::None},
    {"[!abc].txt", "d.txt", false, V::Ignored},
    {"[!abc].txt", "a.txt", false, V::None},
    {"[^abc].txt", "d.txt", false, V::Ignored},
    {"[a-c]x", "bx", false, V::Ignored},
    {"[a-c]x", "dx", false, V::None},
    {"[]]x", "]x", false, V::Ignored},
    {"[[:digit:]]x", "5x", false, V::Ignored},
    {"[[:digit:]]x", "ax", false, V::None},
    {"a[!b]c", "a/c", false, V::None},
    {"a[--0]c", "a/c", false, V::None},
    {"a[[:punct:]]c", "a/c", false, V::None},
    {"a[[:punct:]]c", "a-c", false, V::Ignored},
    // A class that never closes, or an unknown class name, matches nothing.
    {"[abc", "[abc", false, V::None},
    {"[[:nope:]]", "n", false, V::None},
    // Comments, escapes and blanks.
    {"#comment", "#comment", false, V::None},
    {"\\#file", "#file", false, V::Ignored},
    {"\\!bang", "!bang", false, V::Ignored},
    {"trail   ", "trail", false, V::Ignored},
    {"space\\ ", "space ", false, V::Ignored},
    {"space\\ ", "space", false, V::None},
    {"a\\*b", "a*b", false, V::Ignored},
    {"a\\*b", "axb", false, V::None},
    {"ends\\", "ends\\", false, V::None},
    {"\n\n   \n/\n!", "x", false, V::None},
    // Lines ending in CR LF and a leading byte order mark.
    {"\xEF\xBB\xBF*.txt\r\n*.md\r\n", "a.txt", false, V::Ignored},
    {"\xEF\xBB\xBF*.txt\r\n*.md\r\n", "a.md", false, V::Ignored},
    // Case counts; names are bytes.
    {"*.LOG", "a.log", false, V::None},
    {"caf\xC3\xA9", "caf\xC3\xA9", false, V::Ignored},
    {"n?", "n\n", false, V::Ignored},
};

TEST(IgnoreRules, JudgesAsGitDoes) {
  for (const IgnoreCase& c : kIgnoreCases) {
    const IgnoreRules rules(c.rules);
    EXPECT_EQ(rules.judge(c.path, c.folder), c.want) << "rules: " << c.rules << "\npath: " << c.path;
  }
}

TEST(IgnoreRules, HostilePatternsMatchInLinearTime) {
  // A backtracking matcher needs longer than the test may run for this.
  const IgnoreRules rules("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\n**/**/**/**/**/**/**/**/**/**/x\n");
  const std::string name(20000, 'a');
  EXPECT_EQ(rules.judge(name, false), V::None);
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "d/";
  EXPECT_EQ(rules.judge(deep + "y", false), V::None);
  EXPECT_EQ(rules.judge(deep + "x", false), V::Ignored);
}

// The levels together: skipped folder names, a deeper file before a higher
// one, the outer patterns last.
TEST(ProjectIgnore, DeeperFilesSpeakFirstAndFoldersHideTheirFiles) {
  ProjectIgnore ignore(std::make_shared<IgnoreRules>("*.tmp\n*.bak\n"));
  ignore.addFolder("", "h1", std::make_shared<IgnoreRules>("*.log\n!*.bak\ngen/\n"));
  const auto sub = std::make_shared<IgnoreRules>("!keep.log\n/local.txt\n");
  ignore.addFolder("sub", "h2", sub);
  const struct {
    const char* path;
    bool want;
  } cases[] = {
      {"a.log", true},           {"sub/keep.log", false},   {"sub/other.log", true},
      {"sub/local.txt", true},   {"local.txt", false},      {"sub/x/local.txt", false},
      {"a.tmp", true},           {"a.bak", false},          {"gen/code.c", true},
      {"src/gen/code.c", true},  {"node_modules/a.js", true}, {"x/target/a.o", true},
      {"Build/kept.c", false},   {"build.c", false},        {"src/main.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore.leavesOutFile(c.path), c.want) << c.path;

  // The rules are handed on only for the same content.
  EXPECT_EQ(ignore.rulesOf("sub", "h2"), sub);
  EXPECT_EQ(ignore.rulesOf("sub", "other"), nullptr);
}

}  // namespace
}  // namespace varnix
