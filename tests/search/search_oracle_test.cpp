// The search against the plainest reading of its rules: walk the tree, split
// every file at "\n" and test each line with the expression on its own.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "base/text_bytes.h"
#include "base/trim.h"
#include "project.h"
#include "search/search.h"
#include "search/walk.h"

namespace varnix {
namespace {

using testing::Project;

// Builds the expected output the slow way: one RE2 match per line, using the search's file-size
// and binary rules, its line format, and its 200-hit cap with the note.
std::string plainSearch(const Project& p, const std::string& pattern, bool ignoreCase) {
  // Prefixing (?i) stands in for the ignoreCase flag, so case folding is whatever RE2 applies
  // under that flag.
  const RE2 re(ignoreCase ? "(?i)" + pattern : pattern);
  std::string out;
  int hits = 0;
  walk(p.root(), [&](std::string_view path, std::string_view) {
    const std::string data = testing::readFile(std::string(path));
    // Skipped files return true, so the walk goes on to the next file.
    if (data.size() > kSearchMaxFileSize || isBinary(data)) return true;
    // Cuts off the root and the slash after it, leaving the project-relative path that the search
    // prints.
    const std::string rel(path.substr(p.root().string().size() + 1));
    size_t begin = 0;
    for (int number = 1;; ++number) {
      const size_t nl = data.find('\n', begin);
      // The line excludes the \n but keeps any \r, so patterns such as end\r$ see it; after a
      // final break the loop still tests one empty line.
      const std::string_view line = std::string_view(data).substr(begin, nl == std::string::npos ? std::string::npos : nl - begin);
      if (RE2::PartialMatch(line, re)) {
        out += rel + ":" + std::to_string(number) + ": " + std::string(trimSpace(line)) + "\n";
        // Reaching 200 adds the note and returns false, which ends the walk at once, so exactly
        // 200 hits also carry the note.
        if (++hits == 200) {
          out += "... (Trefferlimit erreicht, Suche eingrenzen)\n";
          return false;
        }
      }
      if (nl == std::string::npos) return true;
      begin = nl + 1;
    }
  });
  // Without any hit the output is the fixed note, never an empty string.
  return hits == 0 ? "Keine Treffer." : out;
}

// Random words, blanks and line breaks of both kinds over enough folders and
// files that several threads share the work.
void fillTree(const Project& p, uint32_t seed) {
  std::mt19937 rng(seed);
  // The words include empty and blank entries, fragments that join into alpha when no blank
  // follows, regex metacharacters and non-ASCII text, so literal, case-folded and anchored
  // searches all meet edge cases.
  const char* words[] = {"alpha", "Beta", "gamma", "KIND", "kind", "task", "x", "", "  ", "\t", "alp", "ha", "bet",
                         "a.b", "a+b", "(x)", "\xC3\xBC", "\xE2\x84\xAAind", "end"};
  for (int f = 0; f < 400; ++f) {
    std::string text;
    const int lines = static_cast<int>(rng() % 30);
    for (int l = 0; l < lines; ++l) {
      const int n = static_cast<int>(rng() % 6);
      // A blank follows a word two times in three, so fragments like alp and ha sometimes fuse
      // into alpha.
      for (int w = 0; w < n; ++w) text += std::string(words[rng() % std::size(words)]) + (rng() % 3 ? " " : "");
      // One line in four ends in \r\n, leaving a carriage return before the break for the $ and \r
      // cases.
      text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    // One file in five ends without a break, so its last line has no \n for \z and $ to meet.
    if (rng() % 5 == 0) text += "tail";
    // f % 7 and f % 11 spread the 400 files over 7 folders, with up to 11 subfolders each.
    p.put("d" + std::to_string(f % 7) + "/e" + std::to_string(f % 11) + "/f" + std::to_string(f) + ".txt", text);
  }
}

TEST(SearchOracle, SameHitsAsTestingEveryLine) {
  Project p;
  fillTree(p, 7);
  // The patterns cover literals, escaped metacharacters, line anchors, \A and \z, dot-all,
  // alternation, case folding and a pattern that matches nothing. Each result is compared byte for
  // byte with the plain reading.
  const std::pair<const char*, bool> patterns[] = {
      {"alpha", false}, {"alpha", true},     {"kind", true},      {"KIND", false},      {"task", true},
      {"a\\.b", false}, {"a\\+b", false},    {"\\(x\\)", false},  {"^alpha", false},    {"end$", false},
      {"end\\r$", false}, {"^$", false},     {"^\\s*$", false},   {"alp\\s+ha", false}, {"[a-c]e", true},
      {"\\bx\\b", false}, {"\\Agamma", false}, {"tail\\z", false}, {"(?s)end.alpha", false}, {"zzz", false},
      {"Beta.*Beta", false}, {"ü", true},    {"(?-m)^task", false}, {"alp[hx]a", false}, {"[Bb]eta", false},
      {"gamma\\d?", true},   {"\\(x\\)|a\\.b", false},
  };
  for (const auto& [pattern, ignoreCase] : patterns) {
    auto got = search(Context::background(), p.root(), p.resolver(), {pattern, "", "", ignoreCase});
    ASSERT_TRUE(got.has_value()) << pattern;
    EXPECT_EQ(*got, plainSearch(p, pattern, ignoreCase)) << pattern << (ignoreCase ? " (ignore case)" : "");
  }
}

}  // namespace
}  // namespace varnix
