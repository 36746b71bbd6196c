/*
 * Builds a node tree from tokenizer_'s tokens, following the HTML standard's tree-building rules.
 * stack_ is the stack of open elements, and formatting_ is the list of active formatting elements.
 * Each node's open flag and the per-slot openCount_ mirror membership in stack_, so scope checks
 * can skip walking the stack when no wanted tag is open. Every insertion goes through place, which
 * moves content meant for a table out in front of it. reconstruct and adoption are bounded by
 * cloneBudget_ and kHtmlMaxDepth. The <html> element at stack_[0] is never popped.
 */
#include "tools/html/builder.h"

#include "tools/html/parse.h"

namespace varnix {

namespace {

// Values that sit in formatting_ beside node ids. A marker bounds the entries that
// clearFormattingToMarker and pushFormatting look at. The bookmark keeps a position during
// adoption.
constexpr uint32_t kMarker = kHtmlNone;
constexpr uint32_t kBookmark = kHtmlNone - 1;

// special() uses these to find adoption's furthest block and to end scopes for foreign elements.
constexpr HtmlTags kSpecialTags = {
    HtmlTag::Address, HtmlTag::Applet, HtmlTag::Area, HtmlTag::Article, HtmlTag::Aside, HtmlTag::Base,
    HtmlTag::Basefont, HtmlTag::Bgsound, HtmlTag::Blockquote, HtmlTag::Body, HtmlTag::Br, HtmlTag::Button,
    HtmlTag::Caption, HtmlTag::Center, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Dd, HtmlTag::Details,
    HtmlTag::Dir, HtmlTag::Div, HtmlTag::Dl, HtmlTag::Dt, HtmlTag::Embed, HtmlTag::Fieldset, HtmlTag::Figcaption,
    HtmlTag::Figure, HtmlTag::Footer, HtmlTag::Form, HtmlTag::Frame, HtmlTag::Frameset, HtmlTag::H1, HtmlTag::H2,
    HtmlTag::H3, HtmlTag::H4, HtmlTag::H5, HtmlTag::H6, HtmlTag::Head, HtmlTag::Header, HtmlTag::Hgroup,
    HtmlTag::Hr, HtmlTag::Html, HtmlTag::Iframe, HtmlTag::Img, HtmlTag::Input, HtmlTag::Keygen, HtmlTag::Li,
    HtmlTag::Link, HtmlTag::Listing, HtmlTag::Main, HtmlTag::Marquee, HtmlTag::Menu, HtmlTag::Meta, HtmlTag::Nav,
    HtmlTag::Noembed, HtmlTag::Noframes, HtmlTag::Noscript, HtmlTag::Object, HtmlTag::Ol, HtmlTag::P,
    HtmlTag::Param, HtmlTag::Plaintext, HtmlTag::Pre, HtmlTag::Script, HtmlTag::Section, HtmlTag::Select,
    HtmlTag::Source, HtmlTag::Style, HtmlTag::Summary, HtmlTag::Table, HtmlTag::Tbody, HtmlTag::Td,
    HtmlTag::Template, HtmlTag::Textarea, HtmlTag::Tfoot, HtmlTag::Th, HtmlTag::Thead, HtmlTag::Title, HtmlTag::Tr,
    HtmlTag::Track, HtmlTag::Ul, HtmlTag::Wbr, HtmlTag::Xmp};
// MathML and SVG elements that count as special, so they also end a scope when they are foreign
// elements.
constexpr HtmlTags kMathSpecial = {HtmlTag::Mi, HtmlTag::Mo, HtmlTag::Mn, HtmlTag::Ms, HtmlTag::Mtext,
                                   HtmlTag::AnnotationXml};
constexpr HtmlTags kSvgSpecial = {HtmlTag::ForeignObject, HtmlTag::Desc, HtmlTag::Title};
// HTML elements that end every scope.
constexpr HtmlTags kScopeBoundary = {HtmlTag::Applet, HtmlTag::Caption, HtmlTag::Html, HtmlTag::Table,
                                     HtmlTag::Td, HtmlTag::Th, HtmlTag::Marquee, HtmlTag::Object,
                                     HtmlTag::Template};
// Elements whose end tags are implied; impliedEndTags pops them.
constexpr HtmlTags kImplied = {HtmlTag::Dd, HtmlTag::Dt, HtmlTag::Li, HtmlTag::Optgroup, HtmlTag::Option,
                               HtmlTag::P, HtmlTag::Rb, HtmlTag::Rp, HtmlTag::Rt, HtmlTag::Rtc};
// While foster_ is set, content aimed at these elements is placed before the table instead.
constexpr HtmlTags kFosterTargets = {HtmlTag::Table, HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead, HtmlTag::Tr};

}  // namespace

// Clones come from misnested formatting; each may copy a whole row of open
// elements, so pages made to clone without end get a bound in proportion to
// their size.
HtmlBuilder::HtmlBuilder(std::string_view html) : tokenizer_(html, tree_.text()), cloneBudget_(html.size() / 4 + 4096) {
  // For example, a 40,000-byte page gets a clone budget of 10,000 + 4,096 = 14,096.
  tree_.reserve(html.size());
}

bool HtmlBuilder::is(uint32_t id, HtmlTag tag) const {
  const HtmlNode& n = tree_[id];
  // Only HTML elements match, so an SVG title never counts as HTML Title.
  return n.tag == tag && n.space == HtmlSpace::Html;
}

bool HtmlBuilder::isAny(uint32_t id, HtmlTags tags) const {
  const HtmlNode& n = tree_[id];
  return n.space == HtmlSpace::Html && tags.has(n.tag);
}

bool HtmlBuilder::special(uint32_t id) const {
  const HtmlNode& n = tree_[id];
  switch (n.space) {
    case HtmlSpace::Html: return kSpecialTags.has(n.tag);
    case HtmlSpace::MathMl: return kMathSpecial.has(n.tag);
    case HtmlSpace::Svg: return kSvgSpecial.has(n.tag);
  }
  return false;
}

bool HtmlBuilder::sameName(uint32_t id, const HtmlToken& t) const {
  const HtmlNode& n = tree_[id];
  // Known tags compare by enum. Other tags compare their stored name text.
  return n.tag == t.tag && (t.tag != HtmlTag::Other || tree_.chars(n) == t.name);
}

// Open elements are counted by name, so that the look through the stack is
// spared when none of the names is open: pages that repeat a tag at the
// deepest nesting would otherwise cost the whole stack for each.
size_t HtmlBuilder::countSlot(const HtmlNode& n) const {
  // Known tags use their enum value as the slot. Other names are hashed into kNameSlots slots
  // placed after kTagSlots, so unrelated names may share a count.
  if (n.tag != HtmlTag::Other) return static_cast<size_t>(n.tag);
  return kTagSlots + nameSlot(tree_.chars(n));
}

size_t HtmlBuilder::nameSlot(std::string_view name) {
  // FNV-1a, 32-bit, with its usual offset basis and prime.
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h % kNameSlots;
}

void HtmlBuilder::setOpen(uint32_t id, bool open) {
  HtmlNode& n = tree_.at(id);
  // Counts change only when the state really flips, so a repeated call counts nothing twice.
  if (n.open == open) return;
  n.open = open;
  // Only HTML elements are counted, matching isAny, which also requires the HTML space.
  if (n.space != HtmlSpace::Html) return;
  uint32_t& count = openCount_[countSlot(n)];
  count = open ? count + 1 : count - 1;
}

bool HtmlBuilder::anyOpen(HtmlTags tags) const {
  return tags.any([&](HtmlTag t) { return openCount_[static_cast<size_t>(t)] > 0; });
}

bool HtmlBuilder::inScope(HtmlTags tags, Scope scope) const {
  // When no wanted tag is open anywhere, the stack walk is skipped.
  if (!anyOpen(tags)) return false;
  for (size_t i = stack_.size(); i-- > 0;) {
    const uint32_t id = stack_[i];
    const HtmlNode& n = tree_[id];
    if (isAny(id, tags)) return true;
    switch (scope) {
      // Table scope ends only at html, table or template; continue skips the general boundary
      // check below.
      case Scope::Table:
        if (isAny(id, {HtmlTag::Html, HtmlTag::Table, HtmlTag::Template})) return false;
        continue;
      case Scope::Select:
        // Select scope ends at any element other than optgroup or option.
        if (!isAny(id, {HtmlTag::Optgroup, HtmlTag::Option})) return false;
        continue;
      case Scope::ListItem:
        if (isAny(id, {HtmlTag::Ol, HtmlTag::Ul})) return false;
        // List item scope adds ol and ul to the general boundaries.
        break;
      case Scope::Button:
        if (is(id, HtmlTag::Button)) return false;
        break;
      case Scope::Default:
        break;
    }
    // Foreign elements end the scope only when they are special, such as mi or foreignObject.
    if (n.space == HtmlSpace::Html ? kScopeBoundary.has(n.tag) : special(id)) return false;
  }
  return false;
}

bool HtmlBuilder::nodeInScope(uint32_t target) const {
  for (size_t i = stack_.size(); i-- > 0;) {
    const uint32_t id = stack_[i];
    // Compares node identity rather than name; adoption uses this for its formatting element.
    if (id == target) return true;
    const HtmlNode& n = tree_[id];
    if (n.space == HtmlSpace::Html ? kScopeBoundary.has(n.tag) : special(id)) return false;
  }
  return false;
}

bool HtmlBuilder::templateOpen() const {
  for (uint32_t id : stack_) {
    if (is(id, HtmlTag::Template)) return true;
  }
  return false;
}

bool HtmlBuilder::hiddenInput(const HtmlToken& t) const {
  for (const HtmlAttribute& a : t.attrs) {
    // The first type attribute decides, compared with "hidden" without regard to case.
    if (tree_.chars(a.name) == "type") return htmlEqualsNoCase(tree_.chars(a.value), "hidden");
  }
  return false;
}

void HtmlBuilder::push(uint32_t id) {
  stack_.push_back(id);
  setOpen(id, true);
}

// The <html> element stays: every rule that pops expects it below.
void HtmlBuilder::pop() {
  // stack_[0] is <html>.
  if (stack_.size() <= 1) return;
  setOpen(stack_.back(), false);
  stack_.pop_back();
}

void HtmlBuilder::popUntil(HtmlTags tags) {
  while (stack_.size() > 1) {
    // The match is checked before the pop, because pop changes current().
    const bool found = isAny(current(), tags);
    pop();
    if (found) return;
  }
}

void HtmlBuilder::removeFromStack(uint32_t id) {
  // The loop stops above index 0, so <html> is never removed.
  for (size_t i = stack_.size(); i-- > 1;) {
    if (stack_[i] == id) {
      setOpen(id, false);
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void HtmlBuilder::impliedEndTags(HtmlTag except) {
  while (stack_.size() > 1 && isAny(current(), kImplied) && !is(current(), except)) pop();
}

void HtmlBuilder::closeP() {
  // Does nothing when no p is in button scope.
  if (!inScope({HtmlTag::P}, Scope::Button)) return;
  impliedEndTags(HtmlTag::P);
  popUntil({HtmlTag::P});
}

void HtmlBuilder::closeCell() {
  impliedEndTags();
  popUntil({HtmlTag::Td, HtmlTag::Th});
  // Drops the formatting entries back to the last marker, so formatting opened inside the cell
  // does not outlive it.
  clearFormattingToMarker();
  mode_ = Mode::InRow;
}

void HtmlBuilder::clearStackTo(HtmlTags tags) {
  while (stack_.size() > 1 && !isAny(current(), tags)) pop();
}

void HtmlBuilder::resetMode() {
  for (size_t i = stack_.size(); i-- > 0;) {
    const uint32_t id = stack_[i];
    // The bottom of the stack. A td, th or head found there breaks out and falls through to
    // InBody.
    const bool last = i == 0;
    const HtmlNode& n = tree_[id];
    if (n.space != HtmlSpace::Html) continue;
    switch (n.tag) {
      case HtmlTag::Select:
        mode_ = Mode::InSelect;
        // Looks below the select for a table to choose the in-table mode.
        for (size_t k = i; k-- > 0;) {
          if (is(stack_[k], HtmlTag::Table)) {
            mode_ = Mode::InSelectInTable;
            break;
          }
        }
        return;
      case HtmlTag::Td: case HtmlTag::Th:
        if (last) break;
        mode_ = Mode::InCell;
        return;
      case HtmlTag::Tr: mode_ = Mode::InRow; return;
      case HtmlTag::Tbody: case HtmlTag::Thead: case HtmlTag::Tfoot: mode_ = Mode::InTableBody; return;
      case HtmlTag::Caption: mode_ = Mode::InCaption; return;
      case HtmlTag::Colgroup: mode_ = Mode::InColumnGroup; return;
      case HtmlTag::Table: mode_ = Mode::InTable; return;
      case HtmlTag::Template: case HtmlTag::Body: mode_ = Mode::InBody; return;
      case HtmlTag::Head:
        if (last) break;
        mode_ = Mode::InHead;
        return;
      case HtmlTag::Frameset: mode_ = Mode::InFrameset; return;
      // head_ is still kHtmlNone until a head has been made.
      case HtmlTag::Html: mode_ = head_ == kHtmlNone ? Mode::BeforeHead : Mode::AfterHead; return;
      default: break;
    }
  }
  mode_ = Mode::InBody;
}

uint32_t HtmlBuilder::element(HtmlTag tag, std::string_view name, const std::vector<HtmlAttribute>& attrs,
                              HtmlSpace space) {
  HtmlNode n;
  n.kind = HtmlKind::Element;
  n.tag = tag;
  n.space = space;
  if (tag == HtmlTag::Other) {
    std::string& text = tree_.text();
    // The tag name is appended to the shared text buffer, and the node keeps its offset and length
    // there.
    n.chars = {static_cast<uint32_t>(text.size()), static_cast<uint32_t>(name.size())};
    text += name;
  }
  const HtmlSpan kept = tree_.keepAttributes(attrs);
  n.attrs = kept.begin;
  n.attrCount = kept.size;
  return tree_.add(n);
}

uint32_t HtmlBuilder::clone(uint32_t id) {
  HtmlNode n = tree_[id];
  // A clone keeps its tag and attributes but starts unlinked and closed. Callers check
  // cloneBudget_ before cloning.
  n.parent = n.first = n.last = n.prev = n.next = kHtmlNone;
  n.open = false;
  --cloneBudget_;
  return tree_.add(n);
}

// Content that would land directly in a table goes before it instead.
HtmlBuilder::Place HtmlBuilder::place(uint32_t target) const {
  // For example, with foster_ set and a tbody current, the walk finds the table and inserts before
  // it under its parent. A template found first takes the content itself.
  if (!foster_ || !isAny(target, kFosterTargets)) return {target, kHtmlNone};
  for (size_t i = stack_.size(); i-- > 0;) {
    const uint32_t id = stack_[i];
    if (is(id, HtmlTag::Template)) return {id, kHtmlNone};
    if (is(id, HtmlTag::Table)) {
      const uint32_t parent = tree_[id].parent;
      if (parent != kHtmlNone) return {parent, id};
      // A table without a parent falls back to the element below it. A table is never at index 0,
      // because that is <html>.
      return {stack_[i - 1], kHtmlNone};
    }
  }
  return {stack_.front(), kHtmlNone};
}

// kHtmlNone when the page nests deeper than browsers do: the element is left
// out, its content stays.
uint32_t HtmlBuilder::insert(const HtmlToken& t, HtmlSpace space) {
  // Past the depth limit, nothing is pushed, so the content attaches to the current element.
  if (stack_.size() >= kHtmlMaxDepth) return kHtmlNone;
  const uint32_t id = element(t.tag, t.name, t.attrs, space);
  const Place at = place(current());
  tree_.insert(at.parent, id, at.before);
  push(id);
  return id;
}

uint32_t HtmlBuilder::insertTag(HtmlTag tag) {
  HtmlToken t;
  t.kind = HtmlToken::Kind::StartTag;
  t.tag = tag;
  return insert(t);
}

void HtmlBuilder::insertVoid(const HtmlToken& t) {
  const uint32_t id = element(t.tag, t.name, t.attrs, HtmlSpace::Html);
  const Place at = place(current());
  // Void elements are inserted but never pushed, because they have no content.
  tree_.insert(at.parent, id, at.before);
}

void HtmlBuilder::insertText(HtmlSpan text) {
  // Empty spans add no node.
  if (text.size == 0) return;
  HtmlNode n;
  n.kind = HtmlKind::Text;
  n.chars = text;
  const uint32_t id = tree_.add(n);
  const Place at = place(current());
  tree_.insert(at.parent, id, at.before);
}

// Scripts, styles and the like are read to their end tag at once; what no
// reader of a page looks at is not kept.
void HtmlBuilder::rawTextElement(const HtmlToken& t, bool references) {
  const uint32_t id = element(t.tag, t.name, t.attrs, HtmlSpace::Html);
  const Place at = place(current());
  tree_.insert(at.parent, id, at.before);
  HtmlSpan text = tokenizer_.rawText(t.name, references);
  rawDone_ = true;
  // A newline right after <textarea> is dropped.
  if (t.tag == HtmlTag::Textarea && text.size > 0 && tree_.text()[text.begin] == '\n') {
    ++text.begin;
    --text.size;
  }
  // The element is kept but its content is dropped.
  const bool unread = t.tag == HtmlTag::Script || t.tag == HtmlTag::Style || t.tag == HtmlTag::Noscript ||
                      t.tag == HtmlTag::Iframe;
  if (unread || text.size == 0) return;
  HtmlNode n;
  n.kind = HtmlKind::Text;
  n.chars = text;
  tree_.insert(id, tree_.add(n), kHtmlNone);
}

int HtmlBuilder::formattingIndex(uint32_t id) const {
  for (size_t i = formatting_.size(); i-- > 0;) {
    if (formatting_[i] == id) return static_cast<int>(i);
  }
  return -1;
}

// At most three equal elements after the last marker: the earliest goes.
void HtmlBuilder::pushFormatting(uint32_t id) {
  if (id == kHtmlNone) return;
  const HtmlNode& n = tree_[id];
  const auto attrs = tree_.attributes(n);
  auto equal = [&](uint32_t other) {
    const HtmlNode& o = tree_[other];
    // Two entries are equal when they share tag, space and attribute count, and every attribute of
    // the other has the same value on this node.
    if (o.tag != n.tag || o.space != n.space || o.attrCount != n.attrCount) return false;
    for (const HtmlAttribute& a : tree_.attributes(o)) {
      const auto value = tree_.attribute(n, tree_.chars(a.name));
      if (!value || *value != tree_.chars(a.value)) return false;
    }
    return attrs.size() == o.attrCount;
  };
  int same = 0;
  int earliest = -1;
  // Only entries after the last marker count. For example, a fourth equal <b> finds same at 3 and
  // pushes the earliest one out.
  for (size_t i = formatting_.size(); i-- > 0 && formatting_[i] != kMarker;) {
    if (equal(formatting_[i])) {
      ++same;
      earliest = static_cast<int>(i);
    }
  }
  if (same >= 3) formatting_.erase(formatting_.begin() + earliest);
  formatting_.push_back(id);
}

// Formatting elements closed by a block's end reopen for the text after it.
void HtmlBuilder::reconstruct() {
  if (formatting_.empty()) return;
  const uint32_t lastEntry = formatting_.back();
  // Nothing to do when the last entry is a marker or is still open.
  if (lastEntry == kMarker || tree_[lastEntry].open) return;
  size_t i = formatting_.size() - 1;
  while (i > 0 && formatting_[i - 1] != kMarker && !tree_[formatting_[i - 1]].open) --i;
  for (; i < formatting_.size(); ++i) {
    if (cloneBudget_ == 0 || stack_.size() >= kHtmlMaxDepth) {
      // When the budget or the depth runs out, the entries not yet reopened are dropped.
      formatting_.resize(i);
      return;
    }
    const uint32_t id = clone(formatting_[i]);
    const Place at = place(current());
    tree_.insert(at.parent, id, at.before);
    push(id);
    // The entry now refers to the open clone.
    formatting_[i] = id;
  }
}

void HtmlBuilder::clearFormattingToMarker() {
  while (!formatting_.empty()) {
    const uint32_t id = formatting_.back();
    formatting_.pop_back();
    if (id == kMarker) return;
  }
}

// The end tag of a formatting element that blocks were opened in: the
// element ends before the block, and a copy of it holds the block's content.
// False when the end tag is to be read as any other.
bool HtmlBuilder::adoption(HtmlTag subject) {
  // A current element of the same name with no formatting entry is simply popped.
  if (is(current(), subject) && formattingIndex(current()) < 0) {
    pop();
    return true;
  }
  // The outer loop is capped at eight rounds.
  for (int outer = 0; outer < 8; ++outer) {
    int fi = -1;
    for (size_t i = formatting_.size(); i-- > 0 && formatting_[i] != kMarker;) {
      if (is(formatting_[i], subject)) {
        fi = static_cast<int>(i);
        break;
      }
    }
    if (fi < 0) return false;
    const uint32_t fe = formatting_[static_cast<size_t>(fi)];
    // A formatting element that is no longer on the stack only loses its entry.
    if (!tree_[fe].open) {
      formatting_.erase(formatting_.begin() + fi);
      return true;
    }
    // When the element is out of scope, the end tag is ignored but still counts as handled.
    if (!nodeInScope(fe)) return true;
    size_t si = 0;
    while (stack_[si] != fe) ++si;
    size_t fb = si + 1;
    while (fb < stack_.size() && !special(stack_[fb])) ++fb;
    // Without a furthest block, or with the budget used up, everything down to and including the
    // formatting element is popped.
    if (fb == stack_.size() || cloneBudget_ == 0) {
      while (stack_.size() > si) pop();
      formatting_.erase(formatting_.begin() + fi);
      return true;
    }
    const uint32_t furthest = stack_[fb];
    // The formatting element is never <html>, so si is at least 1 and the element below it exists.
    const uint32_t common = stack_[si - 1];
    formatting_.insert(formatting_.begin() + fi + 1, kBookmark);
    uint32_t last = furthest;
    size_t ni = fb;
    for (int inner = 1;; ++inner) {
      const uint32_t n = stack_[--ni];
      if (n == fe) break;
      int li = formattingIndex(n);
      // Beyond three inner steps, a node loses its formatting entry and is then removed from the
      // stack.
      if (inner > 3 && li >= 0) {
        formatting_.erase(formatting_.begin() + li);
        li = -1;
      }
      // Nodes without an entry leave the stack. So does every node once the budget is down to 1,
      // which keeps one clone for the formatting element.
      if (li < 0 || cloneBudget_ <= 1) {
        if (li >= 0) formatting_.erase(formatting_.begin() + li);
        setOpen(n, false);
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(ni));
        continue;
      }
      const uint32_t copy = clone(n);
      formatting_[static_cast<size_t>(li)] = copy;
      setOpen(n, false);
      stack_[ni] = copy;
      setOpen(copy, true);
      // After the first clone, the bookmark moves to sit just after that clone's entry.
      if (last == furthest) {
        formatting_.erase(formatting_.begin() + formattingIndex(kBookmark));
        formatting_.insert(formatting_.begin() + formattingIndex(copy) + 1, kBookmark);
      }
      tree_.insert(copy, last, kHtmlNone);
      last = copy;
    }
    // The chain of clones goes under the common ancestor, moved out of a table when place requires
    // it.
    const Place at = place(common);
    tree_.insert(at.parent, last, at.before);
    const uint32_t copy = clone(fe);
    while (tree_[furthest].first != kHtmlNone) tree_.insert(copy, tree_[furthest].first, kHtmlNone);
    tree_.insert(furthest, copy, kHtmlNone);
    formatting_.erase(formatting_.begin() + formattingIndex(fe));
    // The copy takes the bookmark's place in formatting_.
    formatting_[static_cast<size_t>(formattingIndex(kBookmark))] = copy;
    removeFromStack(fe);
    size_t at_fb = stack_.size();
    // The copy goes on the stack just above the furthest block.
    while (stack_[--at_fb] != furthest) {
    }
    stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(at_fb) + 1, copy);
    setOpen(copy, true);
  }
  return true;
}

}  // namespace varnix
