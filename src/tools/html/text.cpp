#include "tools/html/text.h"

#include <vector>

#include "base/trim.h"
#include "tools/html/parse.h"
#include "tools/web/client.h"

namespace varnix {

namespace {

constexpr size_t kLinkLimit = 200;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Words separated by single spaces, nothing else.
std::string collapsed(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    size_t end = i;
    while (end < s.size() && !space(s[end])) ++end;
    if (end > i) {
      if (!out.empty()) out += ' ';
      out.append(s.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

bool contactLink(std::string_view target) { return startsWithNoCase(target, "mailto:") || startsWithNoCase(target, "tel:"); }

enum class Shape { Inline, Skip, Head, Heading, Paragraph, Block, Item, Break, Cell, Pre, Link };

Shape shapeOf(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_SVG: case GUMBO_TAG_NAV: case GUMBO_TAG_FOOTER: case GUMBO_TAG_FORM:
    case GUMBO_TAG_BUTTON:
      return Shape::Skip;
    case GUMBO_TAG_HEAD:
      return Shape::Head;
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      return Shape::Heading;
    case GUMBO_TAG_P: case GUMBO_TAG_TABLE: case GUMBO_TAG_BLOCKQUOTE:
      return Shape::Paragraph;
    case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_MAIN: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HEADER: case GUMBO_TAG_FIGURE: case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_DL:
    case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_TR:
      return Shape::Block;
    case GUMBO_TAG_LI:
      return Shape::Item;
    case GUMBO_TAG_BR:
      return Shape::Break;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH:
      return Shape::Cell;
    case GUMBO_TAG_PRE:
      return Shape::Pre;
    case GUMBO_TAG_A:
      return Shape::Link;
    default:
      return Shape::Inline;
  }
}

class TextWriter {
 public:
  explicit TextWriter(std::string_view base) : base_(base) {}

  // Walks without recursion: hostile pages nest elements without limit.
  void walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next;
      size_t mark;
    };
    std::vector<Frame> stack;
    if (enter(root)) stack.push_back({root, 0, out_.size()});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector& kids = childrenOf(f.node);
      if (f.next < kids.length) {
        const auto* kid = static_cast<const GumboNode*>(kids.data[f.next++]);
        const size_t mark = out_.size();
        if (enter(kid)) stack.push_back({kid, 0, mark});
        continue;
      }
      leave(f.node, f.mark);
      stack.pop_back();
    }
  }

  std::string title;
  std::string text() const { return std::string(trimSpace(out_)); }

 private:
  static const GumboVector& childrenOf(const GumboNode* n) {
    static const GumboVector none = {nullptr, 0, 0};
    if (n->type == GUMBO_NODE_DOCUMENT) return n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return n->v.element.children;
    return none;
  }

  // Writes what comes before the content; false when the content is not walked.
  bool enter(const GumboNode* n) {
    switch (n->type) {
      case GUMBO_NODE_DOCUMENT:
        return true;
      case GUMBO_NODE_TEXT: case GUMBO_NODE_WHITESPACE: case GUMBO_NODE_CDATA:
        writeText(n->v.text.text);
        return false;
      case GUMBO_NODE_ELEMENT:
        break;
      default:
        return false;
    }
    const GumboTag tag = n->v.element.tag;
    switch (shapeOf(tag)) {
      case Shape::Skip:
        return false;
      case Shape::Head:
        takeTitle(n);
        return false;
      case Shape::Heading:
        blankLine();
        out_.append(static_cast<size_t>(tag - GUMBO_TAG_H1 + 1), '#');
        out_ += ' ';
        ++collapse_;
        return true;
      case Shape::Paragraph:
        blankLine();
        return true;
      case Shape::Block:
        lineBreak();
        return true;
      case Shape::Item:
        lineBreak();
        out_ += "- ";
        return true;
      case Shape::Break:
        lineBreak();
        return false;
      case Shape::Pre:
        blankLine();
        out_ += "```";
        lineBreak();
        ++pre_;
        return true;
      default:
        return true;
    }
  }

  void leave(const GumboNode* n, size_t mark) {
    if (n->type != GUMBO_NODE_ELEMENT) return;
    switch (shapeOf(n->v.element.tag)) {
      case Shape::Heading:
        --collapse_;
        blankLine();
        break;
      case Shape::Paragraph:
        blankLine();
        break;
      case Shape::Block: case Shape::Item:
        lineBreak();
        break;
      case Shape::Cell:
        out_ += " | ";
        break;
      case Shape::Pre:
        --pre_;
        lineBreak();
        out_ += "```";
        blankLine();
        break;
      case Shape::Link:
        linkTarget(n, mark);
        break;
      default:
        break;
    }
  }

  void writeText(std::string_view s) {
    if (pre_ > 0 && collapse_ == 0) {
      out_.append(s);
      return;
    }
    if (s.empty()) return;
    if (space(s.front())) putSpace();
    const std::string words = collapsed(s);
    if (!words.empty()) {
      out_ += words;
      if (space(s.back())) putSpace();
    }
  }

  void putSpace() {
    if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_ += ' ';
  }

  void lineBreak() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void blankLine() {
    if (out_.empty()) return;
    lineBreak();
    if (out_.size() < 2 || out_[out_.size() - 2] != '\n') out_ += '\n';
  }

  void takeTitle(const GumboNode* head) {
    const GumboVector& kids = head->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      if (kid->type != GUMBO_NODE_ELEMENT || kid->v.element.tag != GUMBO_TAG_TITLE) continue;
      std::string raw;
      const GumboVector& parts = kid->v.element.children;
      for (unsigned j = 0; j < parts.length; ++j) {
        const auto* part = static_cast<const GumboNode*>(parts.data[j]);
        if (part->type == GUMBO_NODE_TEXT || part->type == GUMBO_NODE_WHITESPACE) raw += part->v.text.text;
      }
      title = collapsed(raw);
      return;
    }
  }

  void linkTarget(const GumboNode* a, size_t mark) {
    const GumboAttribute* href = gumbo_get_attribute(&a->v.element.attributes, "href");
    if (href == nullptr) return;
    const std::string_view target = trimSpace(href->value);
    if (target.empty() || target.starts_with('#') || target.starts_with("javascript:")) return;
    if (mark > out_.size() || trimSpace(std::string_view(out_).substr(mark)).empty()) return;
    // Addresses that are no web page are not resolved against the page (the
    // URL parser refuses them) but stay as written.
    const std::string full = contactLink(target) ? collapsed(target) : base_.resolve(target);
    if (full.empty() || full.size() >= kLinkLimit) return;
    out_ += " (" + full + ")";
  }

  BaseAddress base_;
  std::string out_;
  int pre_ = 0;
  int collapse_ = 0;
};

}  // namespace

Result<HtmlText> htmlText(std::string_view html, std::string_view base) {
  HtmlDocument doc = parseHtml(html);
  if (!doc) return fail("Die Seite ließ sich nicht als HTML lesen");
  TextWriter w(base);
  w.walk(doc->document);
  return HtmlText{w.title, w.text()};
}

}  // namespace varnix
