#include "snapshot/ignore_rules.h"

#include <re2/re2.h>

#include <array>
#include <cstdio>

#include "base/log.h"

namespace varnix {

namespace {

struct parsedLine {
  std::string expression;
  bool negated = false;
  bool folderOnly = false;
};

std::string byteEscape(unsigned char c) {
  std::array<char, 8> buf{};
  std::snprintf(buf.data(), buf.size(), "\\x{%02x}", c);
  return buf.data();
}

// A range inside a class; "/" is never matched, so a range over it is split.
void appendRange(std::string& out, unsigned char lo, unsigned char hi) {
  if (lo > hi) return;  // git's matcher lets such a range match nothing
  if (lo <= '/' && '/' <= hi) {
    if (lo < '/') appendRange(out, lo, '/' - 1);
    if (hi > '/') appendRange(out, '/' + 1, hi);
    return;
  }
  out += byteEscape(lo);
  if (hi != lo) out += "-" + byteEscape(hi);
}

// A named class such as "alpha"; false for a name git does not know.
bool appendNamed(std::string& out, std::string_view name) {
  // These three hold "/", which a name never contains: spelled out without it.
  if (name == "punct") {
    appendRange(out, 0x21, 0x2e);
    appendRange(out, 0x3a, 0x40);
    appendRange(out, 0x5b, 0x60);
    appendRange(out, 0x7b, 0x7e);
    return true;
  }
  if (name == "graph" || name == "print") {
    appendRange(out, name == "graph" ? 0x21 : 0x20, 0x7e);
    return true;
  }
  static constexpr std::array<std::string_view, 9> kPlain = {"alnum", "alpha", "blank", "cntrl", "digit",
                                                             "lower", "space", "upper", "xdigit"};
  for (std::string_view known : kPlain) {
    if (name == known) {
      out += "[:" + std::string(name) + ":]";
      return true;
    }
  }
  return false;
}

// The class starting at p[i] == '['; moves i past its "]". False when the
// class is not closed or names an unknown class: git then matches nothing.
bool appendClass(std::string_view p, size_t& i, std::string& out) {
  size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  std::string members;
  for (bool first = true;; first = false) {
    if (j >= p.size()) return false;
    unsigned char c = static_cast<unsigned char>(p[j]);
    if (c == ']' && !first) break;
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const size_t close = p.find(":]", j + 2);
      const size_t end = p.find(']', j + 2);
      // Only "[:name:]" is a named class; anything else keeps "[" as a member.
      if (close != std::string_view::npos && close + 1 == end) {
        if (!appendNamed(members, p.substr(j + 2, close - j - 2))) return false;
        j = close + 2;
        continue;
      }
    }
    if (c == '\\') {
      if (++j >= p.size()) return false;
      c = static_cast<unsigned char>(p[j]);
    }
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      size_t k = j + 2;
      if (p[k] == '\\' && ++k >= p.size()) return false;
      appendRange(members, c, static_cast<unsigned char>(p[k]));
      j = k + 1;
      continue;
    }
    appendRange(members, c, c);
    ++j;
  }
  i = j + 1;
  if (negated) out += "[^/" + members + "]";
  else if (members.empty()) return false;  // a class of "/" alone: nothing matches
  else out += "[" + members + "]";
  return true;
}

// The pattern body (leading "/" and trailing "/" already taken off) as an
// expression; false when git would never match it.
bool translate(std::string_view p, std::string& out) {
  for (size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '*') {
      size_t run = i;
      while (run < p.size() && p[run] == '*') ++run;
      const bool wholeName = run - i >= 2 && (i == 0 || p[i - 1] == '/') && (run == p.size() || p[run] == '/');
      if (!wholeName) {
        out += "[^/]*";
      } else if (run == p.size()) {
        out += ".*";
      } else {
        out += "(?:.*/)?";  // "**/": any number of folders, none included
        ++run;
      }
      i = run;
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      if (!appendClass(p, i, out)) return false;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      out += byteEscape(static_cast<unsigned char>(p[i + 1]));
      i += 2;
    } else {
      out += byteEscape(static_cast<unsigned char>(c));
      ++i;
    }
  }
  return true;
}

bool parseLine(std::string_view line, parsedLine& out) {
  if (line.empty() || line[0] == '#') return false;
  // Trailing blanks go unless a backslash keeps them.
  size_t keep = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) keep = ++i + 1;
    else if (line[i] != ' ') keep = i + 1;
  }
  line = line.substr(0, keep);
  if (!line.empty() && line[0] == '!') {
    out.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    out.folderOnly = true;
    line.remove_suffix(1);
  }
  const bool anchored = line.find('/') != std::string_view::npos;
  if (!line.empty() && line[0] == '/') line.remove_prefix(1);
  if (line.empty()) return false;
  // Without a "/" the pattern judges the last name, at any depth.
  out.expression = anchored ? "" : "(?:.*/)?";
  return translate(line, out.expression);
}

re2::RE2::Options setOptions() {
  re2::RE2::Options options;
  // Names are bytes, not necessarily UTF-8, and may hold a line break.
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  return options;
}

}  // namespace

IgnoreRules::IgnoreRules(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto set = std::make_unique<re2::RE2::Set>(setOptions(), re2::RE2::ANCHOR_BOTH);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    parsedLine parsed;
    if (!parseLine(line, parsed)) continue;
    if (set->Add(parsed.expression, nullptr) < 0) continue;
    patterns_.push_back(flags{parsed.negated, parsed.folderOnly});
  }
  if (patterns_.empty()) return;
  if (!set->Compile()) {
    // Only when the patterns exceed the matcher's memory: then they count as absent.
    logLine(LogLevel::Warn, "Ignorier-Muster zu umfangreich, sie bleiben unbeachtet");
    patterns_.clear();
    return;
  }
  set_ = std::move(set);
}

IgnoreVerdict IgnoreRules::judge(std::string_view path, bool folder) const {
  if (!set_) return IgnoreVerdict::None;
  thread_local std::vector<int> hits;
  if (!set_->Match(path, &hits)) return IgnoreVerdict::None;
  int last = -1;
  for (const int i : hits) {
    const flags& f = patterns_[static_cast<size_t>(i)];
    if (i > last && (folder || !f.folderOnly)) last = i;
  }
  if (last < 0) return IgnoreVerdict::None;
  return patterns_[static_cast<size_t>(last)].negated ? IgnoreVerdict::Included : IgnoreVerdict::Ignored;
}

}  // namespace varnix
