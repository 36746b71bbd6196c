// The HTML tokenizer and tree builder on any bytes: the tree stays a tree
// (every link matches its counterpart, no node is reached twice), grows with
// the page, and valid UTF-8 stays valid in its text and attribute values.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "tools/html/parse.h"

using namespace varnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html = fuzz::text(data, size);
  const HtmlTree tree = parseHtml(html);
  fuzz::check(tree.size() <= 8 + 2 * html.size() + 4096, "nodes in proportion to the page");
  const bool utf8 = isValidUtf8(html);

  std::vector<bool> seen(tree.size(), false);
  std::vector<uint32_t> stack{HtmlTree::kDocument};
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    fuzz::check(id < tree.size() && !seen[id], "each node reached once");
    seen[id] = true;
    const HtmlNode& n = tree[id];
    if (utf8 && n.kind == HtmlKind::Text) fuzz::check(isValidUtf8(tree.chars(n)), "text stays UTF-8");
    for (const HtmlAttribute& a : tree.attributes(n)) {
      if (utf8) fuzz::check(isValidUtf8(tree.chars(a.value)), "attribute values stay UTF-8");
    }
    uint32_t prev = kHtmlNone;
    for (uint32_t kid = n.first; kid != kHtmlNone; kid = tree[kid].next) {
      fuzz::check(kid < tree.size(), "child inside the tree");
      fuzz::check(tree[kid].parent == id && tree[kid].prev == prev, "child links match");
      fuzz::check(n.kind == HtmlKind::Document || n.kind == HtmlKind::Element, "only elements have children");
      fuzz::check(stack.size() < tree.size(), "children end");
      stack.push_back(kid);
      prev = kid;
    }
    fuzz::check(n.last == prev, "last child matches");
  }
  return 0;
}
