#pragma once
// HTML parsed for reading, with nesting held to what browsers build.
#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

namespace varnix {

struct GumboFree {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};
using HtmlDocument = std::unique_ptr<GumboOutput, GumboFree>;

// Browsers stop nesting elements at this depth.
inline constexpr int kHtmlMaxDepth = 512;

// Null only when the parser could not run at all.
HtmlDocument parseHtml(std::string_view html);

// `html` without the start tags that would nest elements deeper than
// `kHtmlMaxDepth`; their text stays. The parser's scope checks look through
// every open element, so unlimited nesting would cost quadratic time.
std::string limitNesting(std::string_view html);

}  // namespace varnix
