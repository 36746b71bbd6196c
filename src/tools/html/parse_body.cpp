// The rules for a page's body, and for SVG and MathML inside it.
#include "tools/html/builder.h"

namespace varnix {

namespace {

// Compares attribute names exactly as the token holds them.
bool tokenHasAttribute(const HtmlToken& t, const HtmlTree& tree, std::string_view name) {
  for (const HtmlAttribute& a : t.attrs) {
    if (tree.chars(a.name) == name) return true;
  }
  return false;
}

constexpr HtmlTags kHeadings = {HtmlTag::H1, HtmlTag::H2, HtmlTag::H3, HtmlTag::H4, HtmlTag::H5, HtmlTag::H6};
// Start tags before which closeP is run, so an open paragraph ends first.
constexpr HtmlTags kClosesP = {
    HtmlTag::Address, HtmlTag::Article, HtmlTag::Aside,  HtmlTag::Blockquote, HtmlTag::Center,  HtmlTag::Details,
    HtmlTag::Dialog,  HtmlTag::Dir,     HtmlTag::Div,    HtmlTag::Dl,         HtmlTag::Fieldset, HtmlTag::Figcaption,
    HtmlTag::Figure,  HtmlTag::Footer,  HtmlTag::Header, HtmlTag::Hgroup,     HtmlTag::Main,    HtmlTag::Menu,
    HtmlTag::Nav,     HtmlTag::Ol,      HtmlTag::P,      HtmlTag::Section,    HtmlTag::Summary, HtmlTag::Ul};
// End tags that close their own element and everything above it, and only when it is in scope.
constexpr HtmlTags kBlockEnds = {
    HtmlTag::Address, HtmlTag::Article, HtmlTag::Aside,   HtmlTag::Blockquote, HtmlTag::Button, HtmlTag::Center,
    HtmlTag::Details, HtmlTag::Dialog,  HtmlTag::Dir,     HtmlTag::Div,        HtmlTag::Dl,     HtmlTag::Fieldset,
    HtmlTag::Figcaption, HtmlTag::Figure, HtmlTag::Footer, HtmlTag::Header,    HtmlTag::Hgroup, HtmlTag::Listing,
    HtmlTag::Main,    HtmlTag::Menu,    HtmlTag::Nav,     HtmlTag::Ol,         HtmlTag::Pre,    HtmlTag::Section,
    HtmlTag::Summary, HtmlTag::Ul};
// Start tags entered into the list of formatting elements, so they reopen after a misnested end
// tag.
constexpr HtmlTags kFormattingTags = {HtmlTag::B,     HtmlTag::Big,    HtmlTag::Code,   HtmlTag::Em, HtmlTag::Font,
                                  HtmlTag::I,     HtmlTag::S,      HtmlTag::Small,  HtmlTag::Strike,
                                  HtmlTag::Strong, HtmlTag::Tt,    HtmlTag::U};
// Start tags that have no place in a body and are ignored there.
constexpr HtmlTags kTableParts = {HtmlTag::Caption, HtmlTag::Col,   HtmlTag::Colgroup, HtmlTag::Frame,
                                  HtmlTag::Head,    HtmlTag::Tbody, HtmlTag::Td,       HtmlTag::Tfoot,
                                  HtmlTag::Th,      HtmlTag::Thead, HtmlTag::Tr};
// Start tags that end SVG or MathML and go back to HTML.
constexpr HtmlTags kBreakOut = {
    HtmlTag::B,  HtmlTag::Big,  HtmlTag::Blockquote, HtmlTag::Body, HtmlTag::Br,    HtmlTag::Center, HtmlTag::Code,
    HtmlTag::Dd, HtmlTag::Div,  HtmlTag::Dl,         HtmlTag::Dt,   HtmlTag::Em,    HtmlTag::Embed,  HtmlTag::H1,
    HtmlTag::H2, HtmlTag::H3,   HtmlTag::H4,         HtmlTag::H5,   HtmlTag::H6,    HtmlTag::Head,   HtmlTag::Hr,
    HtmlTag::I,  HtmlTag::Img,  HtmlTag::Li,         HtmlTag::Listing, HtmlTag::Menu, HtmlTag::Meta, HtmlTag::Nobr,
    HtmlTag::Ol, HtmlTag::P,    HtmlTag::Pre,        HtmlTag::Ruby, HtmlTag::S,     HtmlTag::Small,  HtmlTag::Span,
    HtmlTag::Strong, HtmlTag::Strike, HtmlTag::Sub,  HtmlTag::Sup,  HtmlTag::Table, HtmlTag::Tt,     HtmlTag::U,
    HtmlTag::Ul, HtmlTag::Var};

}  // namespace

// Doctypes, comments and the end of input change nothing in a body.
bool HtmlBuilder::inBody(HtmlToken& t) {
  switch (t.kind) {
    case HtmlToken::Kind::Text:
      bodyText(t.text);
      return false;
    case HtmlToken::Kind::StartTag:
      return bodyStart(t);
    case HtmlToken::Kind::EndTag:
      return bodyEnd(t);
    default:
      return false;
  }
}

void HtmlBuilder::bodyText(HtmlSpan text) {
  // Formatting elements closed by misnesting are reopened first, so in "<p><b>x</p>y" the text "y"
  // still lands in a b.
  reconstruct();
  insertText(text);
  // Text that is not only white space rules out a later frameset.
  if (!htmlAllSpace(tree_.chars(text))) framesetOk_ = false;
}

bool HtmlBuilder::bodyStart(HtmlToken& t) {
  const HtmlTag tag = t.tag;
  // Extra html and body start tags are ignored, their attributes included.
  if (tag == HtmlTag::Html || tag == HtmlTag::Body) {
    if (tag == HtmlTag::Body) framesetOk_ = false;
    return false;
  }
  // Head-only tags are handled by the head's rules where they stand, so they land in the current
  // body element.
  if (kHtmlHeadOnly.has(tag)) return inHead(t);
  if (kTableParts.has(tag)) return false;
  if (kClosesP.has(tag)) {
    closeP();
    insert(t);
    return false;
  }
  if (kHeadings.has(tag)) {
    closeP();
    // A heading directly inside another heading closes it: in "<h1>a<h2>b", h2 becomes h1's
    // sibling.
    if (isAny(current(), kHeadings)) pop();
    insert(t);
    return false;
  }
  if (kFormattingTags.has(tag)) {
    reconstruct();
    pushFormatting(insert(t));
    return false;
  }
  switch (tag) {
    case HtmlTag::Frameset:
      // A frameset replaces the body only while frameset is still allowed and stack_[1] is the
      // body: the body is detached, the stack cut back to the root, and the frameset inserted.
      if (!framesetOk_ || stack_.size() < 2 || !is(stack_[1], HtmlTag::Body)) return false;
      tree_.detach(stack_[1]);
      while (stack_.size() > 1) pop();
      insert(t);
      mode_ = Mode::InFrameset;
      return false;
    case HtmlTag::Pre: case HtmlTag::Listing:
      closeP();
      insert(t);
      skipNewline_ = true;
      framesetOk_ = false;
      return false;
    case HtmlTag::Form: {
      // A second form is ignored while one is recorded outside a template; forms inside a template
      // are never recorded in form_.
      if (form_ != kHtmlNone && !templateOpen()) return false;
      closeP();
      const uint32_t form = insert(t);
      if (!templateOpen()) form_ = form;
      return false;
    }
    case HtmlTag::Li: case HtmlTag::Dd: case HtmlTag::Dt: {
      framesetOk_ = false;
      const HtmlTags same = tag == HtmlTag::Li ? HtmlTags{HtmlTag::Li} : HtmlTags{HtmlTag::Dd, HtmlTag::Dt};
      // Walks down from the current node: the nearest li, or the nearest dd or dt for those, is
      // closed with everything above it. A special element other than address, div or p stops the
      // search, so "<li>a<li>b" gives sibling items.
      for (size_t i = stack_.size(); i-- > 0;) {
        const uint32_t n = stack_[i];
        if (isAny(n, same)) {
          impliedEndTags(node(n).tag);
          popUntil({node(n).tag});
          break;
        }
        if (special(n) && !isAny(n, {HtmlTag::Address, HtmlTag::Div, HtmlTag::P})) break;
      }
      closeP();
      insert(t);
      return false;
    }
    case HtmlTag::Plaintext: {
      closeP();
      const uint32_t id = insert(t);
      // The rest of the input is taken as text even when the element is left out, so tokenizing
      // ends here.
      const HtmlSpan rest = tokenizer_.restAsText();
      if (id != kHtmlNone) insertText(rest);
      return false;
    }
    case HtmlTag::Button:
      // A nested button closes the open one first.
      if (inScope({HtmlTag::Button})) {
        impliedEndTags();
        popUntil({HtmlTag::Button});
      }
      reconstruct();
      insert(t);
      framesetOk_ = false;
      return false;
    case HtmlTag::A: {
      // Looks back only to the last marker for an open a; it is closed by the adoption steps, then
      // dropped from the list and the stack if still there, so "<a>1<p><a>2" does not nest links.
      for (size_t i = formatting_.size(); i-- > 0 && formatting_[i] != kHtmlNone;) {
        const uint32_t open = formatting_[i];
        if (!is(open, HtmlTag::A)) continue;
        adoption(HtmlTag::A);
        if (const int at = formattingIndex(open); at >= 0) formatting_.erase(formatting_.begin() + at);
        removeFromStack(open);
        break;
      }
      reconstruct();
      pushFormatting(insert(t));
      return false;
    }
    case HtmlTag::Nobr:
      reconstruct();
      if (inScope({HtmlTag::Nobr})) {
        adoption(HtmlTag::Nobr);
        reconstruct();
      }
      pushFormatting(insert(t));
      return false;
    case HtmlTag::Applet: case HtmlTag::Marquee: case HtmlTag::Object:
      reconstruct();
      // The marker stops formatting elements from outside being reopened inside; the end tag
      // clears back to it.
      if (insert(t) != kHtmlNone) formatting_.push_back(kHtmlNone);
      framesetOk_ = false;
      return false;
    case HtmlTag::Table:
      // In quirks mode an open paragraph stays open and the table goes inside it.
      if (!quirks_) closeP();
      if (insert(t) == kHtmlNone) return false;
      framesetOk_ = false;
      mode_ = Mode::InTable;
      return false;
    case HtmlTag::Area: case HtmlTag::Br: case HtmlTag::Embed: case HtmlTag::Img: case HtmlTag::Keygen:
    case HtmlTag::Wbr:
      reconstruct();
      insertVoid(t);
      framesetOk_ = false;
      return false;
    case HtmlTag::Input: {
      reconstruct();
      insertVoid(t);
      // A hidden input still allows a frameset.
      if (!hiddenInput(t)) framesetOk_ = false;
      return false;
    }
    case HtmlTag::Param: case HtmlTag::Source: case HtmlTag::Track:
      insertVoid(t);
      return false;
    case HtmlTag::Hr:
      closeP();
      insertVoid(t);
      framesetOk_ = false;
      return false;
    case HtmlTag::Image:
      // An image start tag is read again as img.
      t.tag = HtmlTag::Img;
      t.name = "img";
      return true;
    case HtmlTag::Textarea:
      rawTextElement(t, true);
      framesetOk_ = false;
      return false;
    case HtmlTag::Xmp:
      closeP();
      reconstruct();
      framesetOk_ = false;
      rawTextElement(t, false);
      return false;
    case HtmlTag::Iframe: case HtmlTag::Noembed: case HtmlTag::Noscript:
      if (tag == HtmlTag::Iframe) framesetOk_ = false;
      if (tag == HtmlTag::Noscript) reconstruct();  // read as an element of its own, as without scripts
      rawTextElement(t, false);
      return false;
    case HtmlTag::Select:
      reconstruct();
      if (insert(t) == kHtmlNone) return false;
      framesetOk_ = false;
      // The select mode depends on the mode it was opened in: any table mode leads to
      // InSelectInTable.
      mode_ = mode_ == Mode::InTable || mode_ == Mode::InCaption || mode_ == Mode::InTableBody ||
                      mode_ == Mode::InRow || mode_ == Mode::InCell
                  ? Mode::InSelectInTable
                  : Mode::InSelect;
      return false;
    case HtmlTag::Optgroup: case HtmlTag::Option:
      // An option or optgroup closes a current option.
      if (is(current(), HtmlTag::Option)) pop();
      reconstruct();
      insert(t);
      return false;
    case HtmlTag::Rb: case HtmlTag::Rtc: case HtmlTag::Rp: case HtmlTag::Rt:
      // Inside ruby, open ruby parts are closed first; rp and rt keep an rtc open.
      if (inScope({HtmlTag::Ruby})) impliedEndTags(tag == HtmlTag::Rp || tag == HtmlTag::Rt ? HtmlTag::Rtc : HtmlTag::Other);
      insert(t);
      return false;
    case HtmlTag::Math: case HtmlTag::Svg:
      reconstruct();
      // The element goes into its own namespace, and a self-closing one is popped at once.
      if (insert(t, tag == HtmlTag::Math ? HtmlSpace::MathMl : HtmlSpace::Svg) != kHtmlNone && t.selfClosing) pop();
      return false;
    default:
      reconstruct();
      insert(t);
      return false;
  }
}

bool HtmlBuilder::bodyEnd(HtmlToken& t) {
  const HtmlTag tag = t.tag;
  if (kBlockEnds.has(tag)) {
    // Ignored unless the element is in scope, so a stray "</div>" changes nothing.
    if (!inScope({tag})) return false;
    impliedEndTags();
    popUntil({tag});
    return false;
  }
  if (kHeadings.has(tag)) {
    // Any heading closes any heading in scope: "<h1>x</h2>" closes the h1.
    if (!inScope(kHeadings)) return false;
    impliedEndTags();
    popUntil(kHeadings);
    return false;
  }
  if (kFormattingTags.has(tag) || tag == HtmlTag::A || tag == HtmlTag::Nobr) {
    // When adoption returns false, the generic end-tag rule handles the tag.
    if (!adoption(tag)) anyOtherEnd(t);
    return false;
  }
  switch (tag) {
    case HtmlTag::Template:
      return inHead(t);
    case HtmlTag::Body: case HtmlTag::Html:
      return false;  // what follows still goes where it would have
    case HtmlTag::Form: {
      if (templateOpen()) {
        if (!inScope({HtmlTag::Form})) return false;
        impliedEndTags();
        popUntil({HtmlTag::Form});
        return false;
      }
      // Outside templates form_ is cleared first; then only the recorded form leaves the stack,
      // and elements above it stay open: after "<form><div></form>" the div is still current.
      const uint32_t form = form_;
      form_ = kHtmlNone;
      if (form == kHtmlNone || !nodeInScope(form)) return false;
      impliedEndTags();
      removeFromStack(form);
      return false;
    }
    case HtmlTag::P:
      // A "</p>" with no p in button scope first inserts an empty p to close, giving "<p></p>"; if
      // that p is left out, nothing happens.
      if (!inScope({HtmlTag::P}, Scope::Button) && insertTag(HtmlTag::P) == kHtmlNone) return false;
      closeP();
      return false;
    case HtmlTag::Li:
      if (!inScope({HtmlTag::Li}, Scope::ListItem)) return false;
      impliedEndTags(HtmlTag::Li);
      popUntil({HtmlTag::Li});
      return false;
    case HtmlTag::Dd: case HtmlTag::Dt:
      if (!inScope({tag})) return false;
      impliedEndTags(tag);
      popUntil({tag});
      return false;
    case HtmlTag::Applet: case HtmlTag::Marquee: case HtmlTag::Object:
      if (!inScope({tag})) return false;
      impliedEndTags();
      popUntil({tag});
      clearFormattingToMarker();
      return false;
    case HtmlTag::Br:
      // A "</br>" is read again as a br start tag without attributes.
      t.kind = HtmlToken::Kind::StartTag;
      t.attrs.clear();
      return true;
    default:
      anyOtherEnd(t);
      return false;
  }
}

void HtmlBuilder::anyOtherEnd(const HtmlToken& t) {
  // Known tags count by their own slot, other names by a hash slot. A zero count means nothing of
  // that name is open, so the walk is skipped; names that share a hash slot can only send the
  // lookup into the walk, which compares names itself.
  const size_t slot = t.tag == HtmlTag::Other ? kTagSlots + nameSlot(t.name) : static_cast<size_t>(t.tag);
  if (openCount_[slot] == 0) return;
  // Walks down from the current node, never to the root at index 0: the first HTML element of the
  // same name closes with everything above it, while a special element met first means the end tag
  // is ignored, as in "<span><div></span>".
  for (size_t i = stack_.size(); i-- > 1;) {
    const uint32_t n = stack_[i];
    if (node(n).space == HtmlSpace::Html && sameName(n, t)) {
      impliedEndTags(t.tag);
      while (stack_.size() > i) pop();
      return;
    }
    if (special(n)) return;
  }
}

// Whether a token goes by the rules of SVG and MathML: inside them, except
// where they hold HTML or text.
bool HtmlBuilder::foreignRules(const HtmlToken& t) const {
  // The end of input always goes by the mode's rules.
  if (stack_.empty() || t.kind == HtmlToken::Kind::End) return false;
  const uint32_t id = current();
  const HtmlNode& n = node(id);
  if (n.space == HtmlSpace::Html) return false;
  const bool start = t.kind == HtmlToken::Kind::StartTag;
  const bool text = t.kind == HtmlToken::Kind::Text;
  if (n.space == HtmlSpace::MathMl) {
    const bool textPoint = HtmlTags{HtmlTag::Mi, HtmlTag::Mo, HtmlTag::Mn, HtmlTag::Ms, HtmlTag::Mtext}.has(n.tag);
    // In mi, mo, mn, ms and mtext, text and start tags other than mglyph and malignmark go by HTML
    // rules.
    if (textPoint && (text || (start && t.name != "mglyph" && t.name != "malignmark"))) return false;
    if (n.tag == HtmlTag::AnnotationXml) {
      // In annotation-xml an svg start tag goes by HTML rules; with an HTML encoding, so do all
      // start tags and text.
      if (start && t.tag == HtmlTag::Svg) return false;
      const auto encoding = tree_.attribute(n, "encoding");
      const bool html = encoding && (htmlEqualsNoCase(*encoding, "text/html") ||
                                     htmlEqualsNoCase(*encoding, "application/xhtml+xml"));
      if (html && (start || text)) return false;
    }
    return true;
  }
  // In SVG, foreignObject, desc and title take start tags and text by HTML rules; end tags inside
  // foreign content always come here.
  const bool htmlPoint = HtmlTags{HtmlTag::ForeignObject, HtmlTag::Desc, HtmlTag::Title}.has(n.tag);
  return !(htmlPoint && (start || text));
}

bool HtmlBuilder::inForeign(HtmlToken& t) {
  switch (t.kind) {
    case HtmlToken::Kind::Text:
      // Foreign text is inserted without reopening formatting elements.
      insertText(t.text);
      if (!htmlAllSpace(tree_.chars(t.text))) framesetOk_ = false;
      return false;
    case HtmlToken::Kind::StartTag: {
      const bool font = t.tag == HtmlTag::Font && (tokenHasAttribute(t, tree_, "color") ||
                                                   tokenHasAttribute(t, tree_, "face") || tokenHasAttribute(t, tree_, "size"));
      // These tags, and a font with color, face or size, end the foreign content.
      if (kBreakOut.has(t.tag) || font) {
        pop();
        while (stack_.size() > 1 && foreignRules(t)) pop();
        return true;
      }
      const HtmlSpace space = node(current()).space;
      if (t.tag == HtmlTag::Script || t.tag == HtmlTag::Style || t.tag == HtmlTag::Noscript ||
          t.tag == HtmlTag::Iframe) {
        // The element is not inserted, and process then switches the tokenizer to raw text because
        // rawDone_ is still false.
        return false;  // its content is passed over as everywhere
      }
      // Children take the current node's namespace, so elements inside svg are SVG.
      if (insert(t, space) != kHtmlNone && t.selfClosing) pop();
      return false;
    }
    case HtmlToken::Kind::EndTag:
      // Walks down from the current node: a matching foreign element is closed with everything
      // above it, and an HTML element reached first hands the tag to the current mode's rules.
      for (size_t i = stack_.size(); i-- > 1;) {
        const uint32_t n = stack_[i];
        if (node(n).space == HtmlSpace::Html) return step(mode_, t);
        if (sameName(n, t)) {
          while (stack_.size() > i) pop();
          return false;
        }
      }
      return false;
    default:
      return false;
  }
}

}  // namespace varnix
