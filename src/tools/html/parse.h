#pragma once
// HTML parsed for reading into the tree browsers build, with nesting held to
// what they build.
#include <string_view>

#include "tools/html/tree.h"

namespace varnix {

// Browsers stop nesting elements at this depth; deeper start tags are left
// out (their content stays), which also bounds every look through the open
// elements.
inline constexpr size_t kHtmlMaxDepth = 512;

// `html` is UTF-8. The content of scripts, styles, noscript and iframes is
// not kept.
HtmlTree parseHtml(std::string_view html);

}  // namespace varnix
