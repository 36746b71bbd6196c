#include "search/line_scan.h"

#include <emmintrin.h>

#include <re2/filtered_re2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace varnix {

namespace {

RE2::Options quietOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

bool isAsciiPunct(unsigned char c) { return c < 0x80 && std::ispunct(c); }

// "\A" and "\z" mean the start and end of the whole text, and a flag group
// may switch multi-line mode off: then a buffer match says nothing about lines.
bool dependsOnTextEnds(std::string_view p) {
  if (p.find("\\A") != std::string_view::npos || p.find("\\z") != std::string_view::npos) return true;
  for (size_t i = p.find("(?"); i != std::string_view::npos; i = p.find("(?", i + 2)) {
    bool clearing = false;
    for (size_t j = i + 2; j < p.size() && std::string_view("imsU-").find(p[j]) != std::string_view::npos; ++j) {
      if (p[j] == '-') clearing = true;
      if (p[j] == 'm' && clearing) return true;
    }
  }
  return false;
}

size_t lineStart(std::string_view text, size_t from, size_t at) {
  const void* nl = ::memrchr(text.data() + from, '\n', at - from);
  return nl == nullptr ? from : static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
}

size_t lineEnd(std::string_view text, size_t at) {
  const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
  return nl == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(nl) - text.data());
}

}  // namespace

size_t countNewlines(std::string_view text) {
  const __m128i nl = _mm_set1_epi8('\n');
  size_t count = 0, i = 0;
  while (i + 16 <= text.size()) {
    // Sixteen byte counters, each taking at most 255 blocks before they are summed.
    __m128i counters = _mm_setzero_si128();
    for (int block = 0; block < 255 && i + 16 <= text.size(); ++block, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, nl));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

std::optional<std::string> plainLiteral(std::string_view pattern, bool ignoreCase) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '\\') {
      if (i + 1 == pattern.size() || !isAsciiPunct(static_cast<unsigned char>(pattern[i + 1]))) return std::nullopt;
      c = static_cast<unsigned char>(pattern[++i]);
    } else if (std::string_view(".+*?()|[]{}^$").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    }
    if (c == '\n') return std::nullopt;
    // Case folding of "k" and "s" also reaches the Kelvin sign and the long s,
    // and letters beyond ASCII have folds of their own.
    if (ignoreCase && (c >= 0x80 || std::string_view("kKsS").find(static_cast<char>(c)) != std::string_view::npos)) {
      return std::nullopt;
    }
    out += static_cast<char>(c);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> requiredLiteral(std::string_view expression) {
  // The texts come in lower case, and some signs beyond ASCII lower to ASCII
  // letters (the Kelvin sign to "k"): such expressions get no text.
  if (std::any_of(expression.begin(), expression.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  re2::FilteredRE2 filter(3);
  int id = 0;
  if (filter.Add(expression, quietOptions(), &id) != RE2::NoError) return std::nullopt;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  // Case folding anywhere in the expression can turn "k" and "s" into signs
  // beyond ASCII; texts with those letters are not used then.
  const bool mayFold = expression.find("(?") != std::string_view::npos;
  const auto usable = [&](const std::string& text) {
    return text.size() >= 3 && !(mayFold && text.find_first_of("ks") != std::string::npos);
  };
  // The expression cannot match when only the given texts occur.
  std::vector<int> passing;
  const auto fails = [&](const std::vector<int>& present) {
    filter.AllPotentials(present, &passing);
    return passing.empty();
  };
  std::optional<std::string> best;
  int bestCommonness = 0;
  const auto consider = [&](const std::string& text) {
    if (!usable(text)) return;
    const int commonness = LiteralFinder(text, true).commonness();
    if (!best || commonness < bestCommonness) best = text, bestCommonness = commonness;
  };
  std::vector<int> others;
  for (size_t i = 0; i < atoms.size(); ++i) {
    others.clear();
    for (size_t j = 0; j < atoms.size(); ++j) {
      if (j != i) others.push_back(static_cast<int>(j));
    }
    if (fails(others)) consider(atoms[i]);
  }
  if (best || atoms.empty() || !fails({})) return best;
  // Every match holds one of the texts at least (as for "handler\d", one per
  // digit), and so whatever they all begin or end with.
  std::string prefix = atoms[0], suffix = atoms[0];
  for (const std::string& atom : atoms) {
    size_t p = 0;
    while (p < prefix.size() && p < atom.size() && prefix[p] == atom[p]) ++p;
    prefix.resize(p);
    size_t q = 0;
    while (q < suffix.size() && q < atom.size() && suffix[suffix.size() - 1 - q] == atom[atom.size() - 1 - q]) ++q;
    suffix.erase(0, suffix.size() - q);
  }
  consider(prefix);
  consider(suffix);
  return best;
}

Result<LinePattern> LinePattern::compile(std::string_view pattern, bool ignoreCase) {
  LinePattern p;
  p.lineText_ = ignoreCase ? "(?i)" + std::string(pattern) : std::string(pattern);
  RE2 check(p.lineText_, quietOptions());
  if (!check.ok()) return fail("ungültiger regulärer Ausdruck: " + check.error());
  if (auto literal = plainLiteral(pattern, ignoreCase)) {
    p.literal_.emplace(*literal, ignoreCase);
    p.way_ = Way::Literal;
  } else if (auto required = requiredLiteral(p.lineText_)) {
    p.literal_.emplace(*required, true);
    p.way_ = Way::Prefiltered;
  } else if (!dependsOnTextEnds(pattern)) {
    p.bufferText_ = "(?m)" + p.lineText_;
    if (RE2(p.bufferText_, quietOptions()).ok()) p.way_ = Way::Buffer;
  }
  return p;
}

LineScanner::LineScanner(const LinePattern& pattern) : pattern_(pattern) {
  if (pattern_.way_ == LinePattern::Way::Literal) return;
  line_ = std::make_unique<RE2>(pattern_.lineText_, quietOptions());
  if (pattern_.way_ == LinePattern::Way::Buffer) buffer_ = std::make_unique<RE2>(pattern_.bufferText_, quietOptions());
}

void LineScanner::scan(std::string_view text, const Hit& hit) const {
  switch (pattern_.way_) {
    case LinePattern::Way::Literal: return scanLiteral(text, hit, false);
    case LinePattern::Way::Prefiltered: return scanLiteral(text, hit, true);
    case LinePattern::Way::Buffer: return scanBuffer(text, hit);
    case LinePattern::Way::Lines: return scanLines(text, hit);
  }
}

bool LineScanner::lineMatches(std::string_view line) const {
  return line_->Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

void LineScanner::scanLiteral(std::string_view text, const Hit& hit, bool confirm) const {
  const LiteralFinder& finder = *pattern_.literal_;
  for (size_t from = 0;;) {
    const size_t at = finder.find(text, from);
    if (at == std::string_view::npos) return;
    // The text holds no line break, so it lies within one line.
    const size_t begin = lineStart(text, from, at);
    const size_t end = lineEnd(text, at);
    if ((!confirm || lineMatches(text.substr(begin, end - begin))) && !hit(begin, end)) return;
    if (end == text.size()) return;
    from = end + 1;
  }
}

void LineScanner::scanBuffer(std::string_view text, const Hit& hit) const {
  // Most files of a search hold no match: one pass without positions settles that.
  if (!buffer_->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) return;
  for (size_t from = 0; from <= text.size();) {
    // The leftmost candidate: any line before it has no match of its own, so
    // only its own line needs the real test.
    re2::StringPiece found;
    if (!buffer_->Match(text, from, text.size(), RE2::UNANCHORED, &found, 1)) return;
    const size_t at = found.data() == nullptr ? from : static_cast<size_t>(found.data() - text.data());
    const size_t begin = lineStart(text, from, at);
    const size_t end = lineEnd(text, at);
    if (lineMatches(text.substr(begin, end - begin)) && !hit(begin, end)) return;
    from = end + 1;
  }
}

void LineScanner::scanLines(std::string_view text, const Hit& hit) const {
  for (size_t begin = 0; begin <= text.size();) {
    const size_t end = lineEnd(text, begin);
    if (lineMatches(text.substr(begin, end - begin)) && !hit(begin, end)) return;
    begin = end + 1;
  }
}

}  // namespace varnix
