#pragma once
// HTML parsed for reading, with nesting held to what browsers build.
#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

namespace varnix {

// A parsed document and the memory it lives in, released as a whole.
class HtmlDocument {
 public:
  struct Arena;
  HtmlDocument(std::unique_ptr<Arena> arena, GumboOutput* output);
  HtmlDocument(HtmlDocument&&) noexcept;
  ~HtmlDocument();
  explicit operator bool() const { return output_ != nullptr; }
  const GumboOutput* operator->() const { return output_; }

 private:
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_;
};

// Browsers stop nesting elements at this depth.
inline constexpr int kHtmlMaxDepth = 512;

// Empty only when the parser could not run at all.
HtmlDocument parseHtml(std::string_view html);

// `html` without the content of scripts, styles, noscript and iframes, and
// without the start tags that would nest elements deeper than
// `kHtmlMaxDepth` (their text stays). The parser's scope checks look through
// every open element, so unlimited nesting would cost quadratic time.
std::string prepareHtml(std::string_view html);

}  // namespace varnix
