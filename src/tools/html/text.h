#pragma once
// An HTML page as compact, Markdown-like text: headings, lists, tables,
// preformatted blocks and link targets, without scripts, styles and menus.
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

struct HtmlText {
  std::string title;
  std::string text;
};

// `html` is UTF-8; links are resolved against `base`.
Result<HtmlText> htmlText(std::string_view html, std::string_view base);

}  // namespace varnix
