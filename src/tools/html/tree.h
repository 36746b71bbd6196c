#pragma once
// A parsed HTML document as a compact tree: nodes in one array, linked by
// index, their text and attribute values in one string.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/html/tags.h"

namespace varnix {

inline constexpr uint32_t kHtmlNone = UINT32_MAX;

enum class HtmlKind : uint8_t { Document, Element, Text };
enum class HtmlSpace : uint8_t { Html, Svg, MathMl };

struct HtmlSpan {
  uint32_t begin = 0;
  uint32_t size = 0;
};

struct HtmlAttribute {
  HtmlSpan name;  // lower case
  HtmlSpan value;
};

struct HtmlNode {
  uint32_t parent = kHtmlNone;
  uint32_t first = kHtmlNone;  // children
  uint32_t last = kHtmlNone;
  uint32_t prev = kHtmlNone;  // siblings
  uint32_t next = kHtmlNone;
  HtmlSpan chars;        // a text's characters; an element's name when its tag is Other
  uint32_t attrs = 0;    // an element's attributes: [attrs, attrs + attrCount)
  uint32_t attrCount = 0;
  HtmlKind kind = HtmlKind::Document;
  HtmlSpace space = HtmlSpace::Html;
  HtmlTag tag = HtmlTag::Other;
  bool open = false;  // on the parser's stack of open elements
};

class HtmlTree {
 public:
  static constexpr uint32_t kDocument = 0;

  HtmlTree();

  const HtmlNode& operator[](uint32_t i) const { return nodes_[i]; }
  size_t size() const { return nodes_.size(); }
  std::string_view chars(HtmlSpan s) const { return std::string_view(chars_).substr(s.begin, s.size); }
  // A text's characters, or an element's name when its tag is Other.
  std::string_view chars(const HtmlNode& n) const { return chars(n.chars); }
  std::span<const HtmlAttribute> attributes(const HtmlNode& n) const {
    return std::span<const HtmlAttribute>(attrs_).subspan(n.attrs, n.attrCount);
  }
  std::optional<std::string_view> attribute(const HtmlNode& n, std::string_view name) const;
  // The `<html>` element, kHtmlNone in an empty tree.
  uint32_t root() const { return nodes_[kDocument].first; }

  // What the parser builds with.
  std::string& text() { return chars_; }
  // Room for a page of `bytes`: its text, and a node for about every 32 bytes.
  void reserve(size_t bytes);
  HtmlNode& at(uint32_t i) { return nodes_[i]; }
  uint32_t add(const HtmlNode& n);
  HtmlSpan keepAttributes(const std::vector<HtmlAttribute>& attrs);
  void detach(uint32_t child);
  // Before `ref`, a child of `parent`; at the end when `ref` is kHtmlNone.
  void insert(uint32_t parent, uint32_t child, uint32_t ref);

 private:
  std::vector<HtmlNode> nodes_;
  std::vector<HtmlAttribute> attrs_;
  std::string chars_;
};

}  // namespace varnix
