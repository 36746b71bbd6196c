/*
 * Turns a file glob into RE2 text and compiles it. Plain runs are quoted in one piece, the
 * wildcards become expressions that stop at "/", and the result is anchored at both ends and
 * matches regardless of case.
 */
#include "search/glob_regexp.h"

namespace varnix {

std::string globToRegexpText(std::string_view glob) {
  std::string g(glob);
  for (char& c : g) {
    if (c == '\\') c = '/';
  }
  std::string out = "(?i)^";
  std::string plain;  // quoted in one go before the next wildcard
  const auto flush = [&] {
    out += RE2::QuoteMeta(plain);
    plain.clear();
  };
  for (size_t i = 0; i < g.size();) {
    if (g.compare(i, 3, "**/") == 0) {
      flush();
      out += "(?:.*/)?";
      i += 3;
    } else if (g.compare(i, 2, "**") == 0) {
      flush();
      out += ".*";
      i += 2;
    } else if (g[i] == '*') {
      flush();
      out += "[^/]*";
      ++i;
    } else if (g[i] == '?') {
      flush();
      out += "[^/]";
      ++i;
    } else {
      plain += g[i++];
    }
  }
  flush();
  out += "$";
  return out;
}

Result<std::unique_ptr<RE2>> globToRegexp(std::string_view glob) {
  RE2::Options options;
  // Errors are returned in the result rather than logged.
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(globToRegexpText(glob), options);
  if (!re->ok()) return fail("ungültiges Muster: " + re->error());
  return re;
}

}  // namespace varnix
