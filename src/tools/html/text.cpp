/*
 * Turns an HTML page into a title and compact Markdown-like text. htmlText parses the page into a
 * tree, and TextWriter walks it depth first. enter writes what comes before an element's content
 * and says whether to walk into it, while leave writes what comes after. Text nodes have their
 * white space collapsed, except inside <pre>. Blocks add line breaks or blank lines, headings get
 * # marks by level, list items a dash, cells a bar, and links their target in parentheses, all in
 * one string that is trimmed at the end.
 */
#include "tools/html/text.h"

#include <vector>

#include "base/trim.h"
#include "tools/html/parse.h"
#include "tools/web/client.h"

namespace varnix {

namespace {

// Link targets of this many characters or more are left out of the text.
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
    // Only non-empty words are appended, so "  a \n b " gives "a b", and all-space input gives an
    // empty string.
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

// The match ignores case, since startsWithNoCase lowers only s and both prefixes are lower case.
bool contactLink(std::string_view target) { return startsWithNoCase(target, "mailto:") || startsWithNoCase(target, "tel:"); }

enum class Shape { Inline, Skip, Head, Heading, Paragraph, Block, Item, Break, Cell, Pre, Link };

// Skip elements add nothing for their whole subtree, and Head yields only the title. Table is a
// Paragraph, Tr a Block and Td/Th a Cell, so each row comes out as one line of cells, each
// followed by " | ".
Shape shapeOf(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::Script: case HtmlTag::Style: case HtmlTag::Noscript: case HtmlTag::Template:
    case HtmlTag::Iframe: case HtmlTag::Svg: case HtmlTag::Nav: case HtmlTag::Footer: case HtmlTag::Form:
    case HtmlTag::Button:
      return Shape::Skip;
    case HtmlTag::Head:
      return Shape::Head;
    case HtmlTag::H1: case HtmlTag::H2: case HtmlTag::H3: case HtmlTag::H4: case HtmlTag::H5: case HtmlTag::H6:
      return Shape::Heading;
    case HtmlTag::P: case HtmlTag::Table: case HtmlTag::Blockquote:
      return Shape::Paragraph;
    case HtmlTag::Div: case HtmlTag::Section: case HtmlTag::Article: case HtmlTag::Main: case HtmlTag::Aside:
    case HtmlTag::Header: case HtmlTag::Figure: case HtmlTag::Ul: case HtmlTag::Ol: case HtmlTag::Dl:
    case HtmlTag::Dt: case HtmlTag::Dd: case HtmlTag::Tr:
      return Shape::Block;
    case HtmlTag::Li:
      return Shape::Item;
    case HtmlTag::Br:
      return Shape::Break;
    case HtmlTag::Td: case HtmlTag::Th:
      return Shape::Cell;
    case HtmlTag::Pre:
      return Shape::Pre;
    case HtmlTag::A:
      return Shape::Link;
    default:
      return Shape::Inline;
  }
}

class TextWriter {
 public:
  TextWriter(const HtmlTree& tree, std::string_view base) : tree_(tree), base_(base) {}

  // Walks without recursion: hostile pages nest elements without limit.
  void walk() {
    struct Frame {
      uint32_t node;
      uint32_t next;
      // mark is the output size from before the node was entered. leave passes it to linkTarget to
      // find the link's own text.
      size_t mark;
    };
    std::vector<Frame> stack;
    stack.push_back({HtmlTree::kDocument, tree_[HtmlTree::kDocument].first, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next != kHtmlNone) {
        const uint32_t kid = f.next;
        // f.next moves on before the push, since push_back may reallocate the vector and leave f
        // dangling.
        f.next = tree_[kid].next;
        const size_t mark = out_.size();
        if (enter(kid)) stack.push_back({kid, tree_[kid].first, mark});
        continue;
      }
      // leave runs only for the document and for nodes that enter chose to walk into; text,
      // skipped elements, <head> and <br> get no leave call.
      leave(f.node, f.mark);
      stack.pop_back();
    }
  }

  std::string title;
  std::string text() const { return std::string(trimSpace(out_)); }

 private:
  // Writes what comes before the content; false when the content is not walked.
  bool enter(uint32_t id) {
    const HtmlNode& n = tree_[id];
    if (n.kind == HtmlKind::Text) {
      writeText(tree_.chars(n));
      return false;
    }
    switch (shapeOf(n.tag)) {
      case Shape::Skip:
        return false;
      case Shape::Head:
        takeTitle(n);
        return false;
      case Shape::Heading:
        blankLine();
        // The level is the tag's distance from H1 plus one, so <h3> gives "### ".
        out_.append(static_cast<size_t>(n.tag) - static_cast<size_t>(HtmlTag::H1) + 1, '#');
        out_ += ' ';
        // collapse_ counts open headings. While it is above zero, writeText collapses white space
        // even inside <pre>.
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
        // pre_ counts nested <pre> elements, so text keeps its white space until the outermost one
        // closes.
        ++pre_;
        return true;
      default:
        return true;
    }
  }

  void leave(uint32_t id, size_t mark) {
    const HtmlNode& n = tree_[id];
    if (n.kind != HtmlKind::Element) return;
    switch (shapeOf(n.tag)) {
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
    // Leading and trailing white space each become at most one space, and the words between are
    // joined by single spaces. After "Hi", the text "  big\n world " adds " big world ".
    if (space(s.front())) putSpace();
    // The words, by single spaces, straight into the text.
    bool wrote = false;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && space(s[i])) ++i;
      size_t end = i;
      while (end < s.size() && !space(s[end])) ++end;
      if (end > i) {
        if (wrote) out_ += ' ';
        out_.append(s.substr(i, end - i));
        wrote = true;
      }
      i = end;
    }
    if (wrote && space(s.back())) putSpace();
  }

  void putSpace() {
    // No space is added at the start of the output or after a space or newline, so runs of inline
    // white space never pile up.
    if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n') out_ += ' ';
  }

  void lineBreak() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }

  void blankLine() {
    // Makes the output end in exactly one empty line. "abc" and "abc\n" both become "abc\n\n", an
    // output already ending in "\n\n" is left as is, and nothing is written at the very start.
    if (out_.empty()) return;
    lineBreak();
    if (out_.size() < 2 || out_[out_.size() - 2] != '\n') out_ += '\n';
  }

  void takeTitle(const HtmlNode& head) {
    for (uint32_t kid = head.first; kid != kHtmlNone; kid = tree_[kid].next) {
      const HtmlNode& k = tree_[kid];
      // Only the first HTML-namespace <title> that is a direct child of the head counts, and only
      // its direct text children are joined.
      if (k.kind != HtmlKind::Element || k.tag != HtmlTag::Title || k.space != HtmlSpace::Html) continue;
      std::string raw;
      for (uint32_t part = k.first; part != kHtmlNone; part = tree_[part].next) {
        if (tree_[part].kind == HtmlKind::Text) raw += tree_.chars(tree_[part]);
      }
      title = collapsed(raw);
      return;
    }
  }

  void linkTarget(const HtmlNode& a, size_t mark) {
    const auto href = tree_.attribute(a, "href");
    if (!href) return;
    const std::string_view target = trimSpace(*href);
    // Empty targets, same-page fragments and javascript: links add nothing.
    if (target.empty() || target.starts_with('#') || target.starts_with("javascript:")) return;
    // A link that wrote no text since mark gets no target, so an empty link leaves no bare address
    // behind.
    if (mark > out_.size() || trimSpace(std::string_view(out_).substr(mark)).empty()) return;
    // Addresses that are no web page are not resolved against the page (the
    // URL parser refuses them) but stay as written.
    const std::string full = contactLink(target) ? collapsed(target) : base_.resolve(target);
    // An empty resolved target, or one of kLinkLimit characters or more, is dropped.
    if (full.empty() || full.size() >= kLinkLimit) return;
    out_ += " (" + full + ")";
  }

  const HtmlTree& tree_;
  BaseAddress base_;
  std::string out_;
  int pre_ = 0;
  int collapse_ = 0;
};

}  // namespace

Result<HtmlText> htmlText(std::string_view html, std::string_view base) {
  const HtmlTree tree = parseHtml(html);
  TextWriter w(tree, base);
  w.walk();
  // The title is empty when the head has no <title>; the text is the trimmed output of the walk.
  return HtmlText{w.title, w.text()};
}

}  // namespace varnix
