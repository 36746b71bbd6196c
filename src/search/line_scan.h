#pragma once
// Finds the lines of a text that a regular expression matches, every line
// tested on its own (split at "\n", a carriage return staying part of the
// line). Candidates are found in the whole buffer at once and then confirmed
// on their own line, so no match ever spans two lines.
#include <re2/re2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "search/literal_finder.h"

namespace varnix {

// The number of "\n" in `text`.
size_t countNewlines(std::string_view text);

// How one search finds its lines; shared by all threads of the search.
class LinePattern {
 public:
  enum class Way {
    Literal,      // a fixed text: every occurrence is a matching line
    Prefiltered,  // lines holding a text every match contains, each confirmed
    Buffer,       // the expression in multi-line form over the buffer, each candidate line confirmed
    Lines,        // every line on its own (the expression depends on where the text starts or ends)
  };

  // Fails with "ungültiger regulärer Ausdruck: %v" when the expression does not compile.
  static Result<LinePattern> compile(std::string_view pattern, bool ignoreCase);

  Way way() const { return way_; }

 private:
  friend class LineScanner;
  LinePattern() = default;

  Way way_ = Way::Lines;
  std::string lineText_;    // the expression for one line
  std::string bufferText_;  // the same in multi-line form
  std::optional<LiteralFinder> literal_;
};

// A fixed text the expression matches exactly, when it is one; with
// ignoreCase only when plain ASCII case folding gives the same matches.
std::optional<std::string> plainLiteral(std::string_view pattern, bool ignoreCase);

// A text, in lower case, that every match of the expression contains in some
// mix of ASCII cases; the one that promises the fewest false candidates.
// Nothing when there is none of at least three bytes.
std::optional<std::string> requiredLiteral(std::string_view expression);

// The matching work of one thread (expressions are compiled per thread so
// that threads do not share their caches).
class LineScanner {
 public:
  explicit LineScanner(const LinePattern& pattern);

  // Calls hit(begin, end) with the byte range of every matching line, in
  // order, until it returns false.
  using Hit = std::function<bool(size_t begin, size_t end)>;
  void scan(std::string_view text, const Hit& hit) const;

 private:
  void scanLiteral(std::string_view text, const Hit& hit, bool confirm) const;
  void scanBuffer(std::string_view text, const Hit& hit) const;
  void scanLines(std::string_view text, const Hit& hit) const;
  bool lineMatches(std::string_view line) const;

  const LinePattern& pattern_;
  std::unique_ptr<RE2> line_;
  std::unique_ptr<RE2> buffer_;
};

}  // namespace varnix
