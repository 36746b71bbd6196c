/*
 * Builds and edits the tree's links. Nodes are appended to one vector and named by index. Each
 * element's attributes are copied into one shared array and referred to as a span. Children form a
 * doubly linked list through parent, first, last, prev and next. Node 0 is the document, made by
 * the constructor, so root() reads its first child. insert detaches first, so moving a node that
 * is already placed keeps both lists consistent.
 */
#include "tools/html/tree.h"

namespace varnix {

// Index 0 becomes the document node, which kDocument and root() rely on.
HtmlTree::HtmlTree() { nodes_.push_back(HtmlNode{}); }

std::optional<std::string_view> HtmlTree::attribute(const HtmlNode& n, std::string_view name) const {
  for (const HtmlAttribute& a : attributes(n)) {
    if (chars(a.name) == name) return chars(a.value);
  }
  return std::nullopt;
}

void HtmlTree::reserve(size_t bytes) {
  chars_.reserve(bytes);
  // One node is guessed per 32 bytes, plus 16 so a tiny page still gets room; for example, 3200
  // bytes reserve 116 nodes.
  nodes_.reserve(bytes / 32 + 16);
}

uint32_t HtmlTree::add(const HtmlNode& n) {
  nodes_.push_back(n);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

HtmlSpan HtmlTree::keepAttributes(const std::vector<HtmlAttribute>& attrs) {
  const auto begin = static_cast<uint32_t>(attrs_.size());
  // Attributes are only appended, so the spans handed out earlier stay valid.
  attrs_.insert(attrs_.end(), attrs.begin(), attrs.end());
  return {begin, static_cast<uint32_t>(attrs.size())};
}

void HtmlTree::detach(uint32_t child) {
  HtmlNode& c = nodes_[child];
  // A node without a parent is in no list, so there is nothing to unlink; this also makes a second
  // detach harmless.
  if (c.parent == kHtmlNone) return;
  HtmlNode& p = nodes_[c.parent];
  (c.prev == kHtmlNone ? p.first : nodes_[c.prev].next) = c.next;
  (c.next == kHtmlNone ? p.last : nodes_[c.next].prev) = c.prev;
  // Cleared links let a later insert treat the node as free.
  c.parent = c.prev = c.next = kHtmlNone;
}

void HtmlTree::insert(uint32_t parent, uint32_t child, uint32_t ref) {
  detach(child);
  HtmlNode& c = nodes_[child];
  HtmlNode& p = nodes_[parent];
  c.parent = parent;
  c.next = ref;
  // With no ref, the child goes after the parent's current last child; otherwise it goes between
  // ref's old prev and ref. Inserting before the first child leaves prev as kHtmlNone, so the
  // parent's first is updated instead.
  c.prev = ref == kHtmlNone ? p.last : nodes_[ref].prev;
  (c.prev == kHtmlNone ? p.first : nodes_[c.prev].next) = child;
  (ref == kHtmlNone ? p.last : nodes_[ref].prev) = child;
}

}  // namespace varnix
