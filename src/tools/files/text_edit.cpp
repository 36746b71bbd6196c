/*
 * Finds the old text of an edit in a file's contents and replaces it, allowing for line-number
 * prefixes copied from read_file and for different blanks at line ends. locate tries an exact
 * search, then the same with numbers stripped from both sides, then a line-by-line match that
 * ignores trailing blanks and returns the file's own text for that span. applyEdit replaces the
 * exact occurrences of what locate returned, failing on none and, without replaceAll, on several.
 */
#include "tools/files/text_edit.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

namespace varnix {

namespace {

// n line breaks give n+1 pieces: a trailing break yields a final empty piece, and empty input
// yields one empty piece.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Spaces, tabs and CR are stripped from the end; a line of blanks only becomes empty.
std::string_view trimLineEnd(std::string_view s) {
  const size_t keep = s.find_last_not_of(" \t\r");
  return keep == std::string_view::npos ? std::string_view() : s.substr(0, keep + 1);
}

// Length of a "   12\t" prefix as the reading tool writes it, or 0.
size_t numberPrefix(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // At least one digit followed by a tab is needed; "    12\tx" gives 7, and "   x" or "12 x" give
  // 0.
  if (i == digits || i >= line.size() || line[i] != '\t') return 0;
  return i + 1;
}

std::string withoutNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (const auto line : splitLines(text)) {
    if (!first) out += '\n';
    first = false;
    // Lines without a prefix are kept whole.
    out.append(line.substr(numberPrefix(line)));
  }
  return out;
}

bool everyLineNumbered(std::string_view old) {
  // A trailing break is dropped so the empty last piece is not taken for an unnumbered line.
  if (old.ends_with('\n')) old.remove_suffix(1);
  const auto lines = splitLines(old);
  return std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return numberPrefix(l) > 0; });
}

// Calls `each` with the position of every non-overlapping occurrence.
void eachOccurrence(std::string_view text, std::string_view needle, const std::function<void(size_t)>& each) {
  if (needle.empty()) return;
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  auto from = text.begin();
  for (;;) {
    const auto hit = std::search(from, text.end(), searcher);
    if (hit == text.end()) return;
    each(static_cast<size_t>(hit - text.begin()));
    // The next search starts after the hit, so "aa" occurs twice in "aaaa", not three times.
    from = hit + static_cast<std::ptrdiff_t>(needle.size());
  }
}

int countOf(std::string_view text, std::string_view needle) {
  int n = 0;
  eachOccurrence(text, needle, [&](size_t) { ++n; });
  return n;
}

std::string_view trimNewlines(std::string_view s) {
  const size_t start = s.find_first_not_of('\n');
  if (start == std::string_view::npos) return {};
  // Only '\n' is trimmed; a CR at either end stays.
  return s.substr(start, s.find_last_not_of('\n') - start + 1);
}

struct LineMatches {
  int count = 0;
  size_t first = 0;  // line index of the first match
};

// Every position where the lines of `old` match the text's lines, blanks at
// line ends ignored. Lines become numbers so the search runs in linear time.
LineMatches matchLines(const std::vector<std::string_view>& textLines, const std::vector<std::string_view>& oldLines) {
  std::unordered_map<std::string_view, int> ids;
  std::vector<int> pattern;
  pattern.reserve(oldLines.size());
  for (const auto line : oldLines) {
    // Lines equal after trimming share one id, given in the order they first appear.
    pattern.push_back(ids.try_emplace(trimLineEnd(line), static_cast<int>(ids.size())).first->second);
  }
  // fallback[i] is the length of the longest proper prefix of pattern[0..i] that is also its
  // suffix, the table of the Knuth-Morris-Pratt search.
  std::vector<size_t> fallback(pattern.size(), 0);
  for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fallback[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fallback[i] = k;
  }
  LineMatches out;
  size_t k = 0;
  for (size_t i = 0; i < textLines.size(); ++i) {
    const auto id = ids.find(trimLineEnd(textLines[i]));
    // A text line that occurs nowhere in the pattern gets -1 and matches no position.
    const int line = id == ids.end() ? -1 : id->second;
    while (k > 0 && line != pattern[k]) k = fallback[k - 1];
    if (line == pattern[k]) ++k;
    if (k == pattern.size()) {
      if (out.count++ == 0) out.first = i + 1 - pattern.size();
      // Stepping back through the table after a full match also counts overlapping matches:
      // pattern lines x,x in text lines x,x,x count 2.
      k = fallback[k - 1];
    }
  }
  return out;
}

}  // namespace

Located locate(std::string_view text, std::string_view old, std::string_view replacement) {
  // An exact match wins, and the replacement is used as given.
  if (const int n = countOf(text, old); n > 0) return {std::string(old), std::string(replacement), n};
  std::string oldText(old);
  std::string newText(replacement);
  // Numbers are stripped only when every line of the old text carries them, and then from the
  // replacement too.
  if (everyLineNumbered(old)) {
    oldText = withoutNumbers(old);
    newText = withoutNumbers(replacement);
    if (const int n = countOf(text, oldText); n > 0) return {std::move(oldText), std::move(newText), n};
  }
  const auto oldLines = splitLines(trimNewlines(oldText));
  // An old text of blanks only gives count 0 instead of matching blank lines.
  if (oldLines.size() == 1 && trimLineEnd(oldLines[0]).empty()) return {std::move(oldText), std::move(newText), 0};
  const auto textLines = splitLines(text);
  const LineMatches found = matchLines(textLines, oldLines);
  // For zero or several loose matches the count is returned with no exact text to replace, and
  // applyEdit fails.
  if (found.count != 1) return {std::move(oldText), std::move(newText), found.count};
  // The file's own lines, from the start of the first to the end of the last.
  const char* from = textLines[found.first].data();
  const std::string_view last = textLines[found.first + oldLines.size() - 1];
  std::string own(from, static_cast<size_t>(last.data() + last.size() - from));
  // The file's own span is counted exactly and may occur more than once: the own line "b" also
  // occurs inside "ab", which makes 2 and needs replaceAll.
  const int n = countOf(text, own);
  // The replacement loses leading and trailing line breaks, as the span has none.
  return {std::move(own), std::string(trimNewlines(newText)), n};
}

Result<Edited> applyEdit(std::string_view text, std::string_view old, std::string_view replacement, bool replaceAll) {
  static constexpr std::string_view kNotFound =
      "old_text wurde nicht gefunden. Datei mit read_file neu lesen und den Text exakt übernehmen (ohne Zeilennummern)";
  if (old.empty()) return fail("old_text ist leer; für neue Dateien write_file verwenden");
  const Located loc = locate(text, old, replacement);
  if (loc.count == 0) return fail(std::string(kNotFound));
  // Several occurrences are replaced only with replaceAll.
  if (loc.count >= 2 && !replaceAll) {
    return fail("old_text kommt " + std::to_string(loc.count) +
                "-mal vor. Mehr umgebenden Text angeben oder replace_all=true setzen");
  }
  Edited out;
  size_t done = 0;
  // The result is rebuilt by copying the text between exact occurrences of the located old text
  // and putting the new text in their place.
  eachOccurrence(text, loc.oldText, [&](size_t at) {
    out.text.append(text.substr(done, at - done));
    out.text.append(loc.newText);
    done = at + loc.oldText.size();
    ++out.count;
  });
  // Several loose matches name no one exact text; replacing nothing is no success.
  if (out.count == 0) return fail(std::string(kNotFound));
  // The rest after the last replacement is appended.
  out.text.append(text.substr(done));
  return out;
}

}  // namespace varnix
