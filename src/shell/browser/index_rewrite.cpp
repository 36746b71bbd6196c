/*
 * Rewrites the start page for the browser shell. tokenised scans a lower-cased copy for src= and
 * href= attributes and puts each quoted value naming an own file below the token. withBridge then
 * inserts the bridge script tag, carrying the token as a query, right after the opening head tag,
 * else after the doctype or at the very start. The lower-cased copy has the same offsets as the
 * original, so positions found in one index the other.
 */
#include "shell/browser/index_rewrite.h"

#include <cctype>

#include "shell/pages/page_source.h"

namespace varnix {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A reference to another file of the pages: no scheme, no other host, no fragment only.
bool isOwnFile(std::string_view ref) {
  if (ref.empty() || ref.front() == '#' || ref.starts_with("//")) return false;
  const size_t colon = ref.find(':');
  const size_t slash = ref.find_first_of("/?#");
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

std::string withToken(std::string_view ref, std::string_view token) {
  // A leading slash stays in front: "/main.js" becomes "/<token>/main.js", "main.js" becomes
  // "<token>/main.js".
  std::string out = ref.starts_with('/') ? "/" : "";
  out.append(token);
  out += '/';
  out.append(ref.starts_with('/') ? ref.substr(1) : ref);
  return out;
}

// Puts the values of src= and href= attributes that name own files below the token.
std::string tokenised(std::string_view html, std::string_view token) {
  const std::string low = lower(html);
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t best = std::string::npos;
    size_t nameLen = 0;
    for (std::string_view name : {"src=", "href="}) {
      size_t at = low.find(name, pos);
      // Skips matches glued to a preceding character, so "data-src=" is not taken for "src="; a
      // match at the very start is accepted.
      while (at != std::string::npos && at > 0 && !std::isspace(static_cast<unsigned char>(low[at - 1]))) {
        at = low.find(name, at + 1);
      }
      if (at < best) {
        best = at;
        nameLen = name.size();
      }
    }
    const size_t quoteAt = best == std::string::npos ? best : best + nameLen;
    // An unquoted value is copied as it stands and the scan resumes after the attribute name.
    if (quoteAt >= html.size() || (html[quoteAt] != '"' && html[quoteAt] != '\'')) {
      if (best == std::string::npos) break;
      out.append(html.substr(pos, best + nameLen - pos));
      pos = best + nameLen;
      continue;
    }
    const size_t end = html.find(html[quoteAt], quoteAt + 1);
    if (end == std::string_view::npos) break;
    out.append(html.substr(pos, quoteAt + 1 - pos));
    const std::string_view ref = html.substr(quoteAt + 1, end - quoteAt - 1);
    if (isOwnFile(ref)) out += withToken(ref, token);
    else out.append(ref);
    // pos lands on the closing quote, which the next round copies together with the text after it.
    pos = end;
  }
  out.append(html.substr(pos));
  return out;
}

}  // namespace

std::string withBridge(std::string_view html, std::string_view token) {
  std::string page = tokenised(html, token);
  const std::string tag = "<script src=\"" + std::string(kBridgeScript) + "?token=" + std::string(token) + "\"></script>";
  const std::string low = lower(page);
  size_t at = low.find("<head");
  // Accepts "<head>" or "<head " and rejects longer names such as "<header".
  if (at != std::string::npos && (at + 5 >= low.size() || low[at + 5] == '>' || std::isspace(static_cast<unsigned char>(low[at + 5])))) {
    const size_t close = page.find('>', at);
    if (close != std::string::npos) return page.insert(close + 1, tag);
  }
  // No head element: before everything but the document type.
  at = low.starts_with("<!doctype") ? page.find('>') + 1 : 0;
  return page.insert(at, tag);
}

}  // namespace varnix
