/*
 * Marks the start page's root element with the chosen language: htmlTagEnd finds the first "<html"
 * followed by ">" or whitespace, in any case, and withLanguage inserts right after that name, so
 * "<html lang=x>" becomes "<html data-lang="en" lang=x>".
 */
#include "shell/pages/page_language.h"

#include <cctype>

namespace varnix {

namespace {

// Where the name of the first <html> element ends, or npos.
size_t htmlTagEnd(std::string_view html) {
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    // Fewer than six characters left cannot hold "<html" and the character after it.
    if (html.size() - at < 6) break;
    bool named = true;
    for (size_t i = 0; i < 4; ++i) {
      named = named && std::tolower(static_cast<unsigned char>(html[at + 1 + i])) == "html"[i];
    }
    const char after = html[at + 5];
    if (named && (after == '>' || std::isspace(static_cast<unsigned char>(after)))) return at + 5;
  }
  return std::string_view::npos;
}

}  // namespace

std::string withLanguage(std::string_view html, std::string_view lang) {
  std::string page(html);
  if (lang != "de" && lang != "en") return page;
  const size_t at = htmlTagEnd(html);
  if (at == std::string_view::npos) return page;
  return page.insert(at, " data-lang=\"" + std::string(lang) + "\"");
}

}  // namespace varnix
