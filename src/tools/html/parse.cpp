/*
 * Turns a UTF-8 page into a tree: parseHtml makes an HtmlBuilder, whose build loop pulls each
 * token from the tokenizer and hands it to process. process routes the token either to the SVG and
 * MathML rules or to the rules of the current insertion mode, and repeats while a rule asks for it
 * again. Before each token the tokenizer is told whether the current node lies outside HTML. This
 * file also holds the rules for the document's start, the head, the stretch after it, and
 * framesets. These rules move mode_ forward from Initial through BeforeHtml, BeforeHead, InHead
 * and AfterHead, growing the open stack and recording head_ on the way.
 */
#include "tools/html/parse.h"

#include "tools/html/builder.h"

namespace varnix {

namespace {

// The white space that starts `text`, taken off it.
HtmlSpan leadingSpace(const HtmlTree& tree, HtmlSpan& text) {
  const std::string_view s = tree.chars(text);
  uint32_t n = 0;
  while (n < s.size() && htmlSpace(s[n])) ++n;
  // The span of the white space is returned and the text moved past it; for "  hi" the lead covers
  // 2 characters and the text keeps "hi".
  const HtmlSpan lead{text.begin, n};
  text.begin += n;
  text.size -= n;
  return lead;
}

// Text that is only white space before the document starts is dropped;
// true when nothing is left of it.
bool dropLeadingSpace(const HtmlTree& tree, HtmlToken& t) {
  // Tokens other than text are never dropped here; the caller's rule goes on with them.
  if (t.kind != HtmlToken::Kind::Text) return false;
  leadingSpace(tree, t.text);
  return t.text.size == 0;
}

// Tags whose content the tokenizer is switched to read as raw text once the token is handled, even
// when no rule kept the element.
constexpr HtmlTags kUnreadContent = {HtmlTag::Script, HtmlTag::Style, HtmlTag::Noscript, HtmlTag::Iframe};

}  // namespace

HtmlTree parseHtml(std::string_view html) { return HtmlBuilder(html).build(); }

HtmlTree HtmlBuilder::build() {
  HtmlToken t;
  while (true) {
    // Asked before every token, because the previous token may have opened or closed an SVG or
    // MathML element.
    tokenizer_.setForeign(!stack_.empty() && tree_[current()].space != HtmlSpace::Html);
    if (!tokenizer_.next(t)) break;
    process(t);
  }
  // The tree is moved out, so the builder holds only a moved-from tree afterwards.
  return std::move(tree_);
}

void HtmlBuilder::process(HtmlToken& t) {
  // Comments are never kept, and they cancel a pending newline skip, so in "<pre><!--x-->\n" the
  // newline stays.
  if (t.kind == HtmlToken::Kind::Comment) {
    skipNewline_ = false;
    return;
  }
  // Only the newline right after a pre or listing start tag is dropped: "<pre>\nx" keeps "x", and
  // text of just "\n" leaves nothing to insert.
  if (skipNewline_) {
    skipNewline_ = false;
    if (t.kind == HtmlToken::Kind::Text && tree_.text()[t.text.begin] == '\n') {
      ++t.text.begin;
      --t.text.size;
      if (t.text.size == 0) return;
    }
  }
  // Cleared per token so the check after the loop sees only whether this token's own handling
  // already switched the tokenizer.
  rawDone_ = false;
  // The test for foreign rules is made again on each pass, because a rule that returns true has
  // usually changed the stack or the mode.
  while (foreignRules(t) ? inForeign(t) : step(mode_, t)) {
  }
  // Wherever such a tag stands, even where it is dropped, its content is no markup.
  if (t.kind == HtmlToken::Kind::StartTag && t.tag != HtmlTag::Other && kUnreadContent.has(t.tag) && !rawDone_) {
    tokenizer_.rawText(t.name, false);
  }
}

// Dispatches on the mode passed in, so inForeign can hand an end tag to the current mode's rules.
bool HtmlBuilder::step(Mode m, HtmlToken& t) {
  switch (m) {
    case Mode::Initial: return initial(t);
    case Mode::BeforeHtml: return beforeHtml(t);
    case Mode::BeforeHead: return beforeHead(t);
    case Mode::InHead: return inHead(t);
    case Mode::AfterHead: return afterHead(t);
    case Mode::InBody: return inBody(t);
    case Mode::InTable: return inTable(t);
    case Mode::InCaption: return inCaption(t);
    case Mode::InColumnGroup: return inColumnGroup(t);
    case Mode::InTableBody: return inTableBody(t);
    case Mode::InRow: return inRow(t);
    case Mode::InCell: return inCell(t);
    case Mode::InSelect: return inSelect(t);
    case Mode::InSelectInTable: return inSelectInTable(t);
    case Mode::InFrameset: return inFrameset(t);
  }
  return false;
}

// White space is dropped; a doctype decides quirks and is consumed, while anything else means
// there is none, so quirks is set and the token is handled again in BeforeHtml.
bool HtmlBuilder::initial(HtmlToken& t) {
  if (dropLeadingSpace(tree_, t)) return false;
  mode_ = Mode::BeforeHtml;
  if (t.kind == HtmlToken::Kind::Doctype) {
    quirks_ = t.quirks;
    return false;
  }
  quirks_ = true;  // no doctype
  return true;
}

// The html root is made here for any token not ignored; it takes attributes only from its own
// start tag, and any other token is processed again once the root exists.
bool HtmlBuilder::beforeHtml(HtmlToken& t) {
  using K = HtmlToken::Kind;
  if (t.kind == K::Doctype || dropLeadingSpace(tree_, t)) return false;
  if (t.kind == K::EndTag && !HtmlTags{HtmlTag::Head, HtmlTag::Body, HtmlTag::Html, HtmlTag::Br}.has(t.tag)) {
    return false;
  }
  const bool own = t.kind == K::StartTag && t.tag == HtmlTag::Html;
  // A static empty list, so the reference element receives stays valid.
  static const std::vector<HtmlAttribute> kNone;
  const uint32_t html = element(HtmlTag::Html, "", own ? t.attrs : kNone, HtmlSpace::Html);
  tree_.insert(HtmlTree::kDocument, html, kHtmlNone);
  push(html);
  mode_ = Mode::BeforeHead;
  return !own;
}

bool HtmlBuilder::beforeHead(HtmlToken& t) {
  using K = HtmlToken::Kind;
  if (t.kind == K::Doctype || dropLeadingSpace(tree_, t)) return false;
  if (t.kind == K::StartTag && t.tag == HtmlTag::Html) return inBody(t);
  if (t.kind == K::EndTag && !HtmlTags{HtmlTag::Head, HtmlTag::Body, HtmlTag::Html, HtmlTag::Br}.has(t.tag)) {
    return false;
  }
  const bool own = t.kind == K::StartTag && t.tag == HtmlTag::Head;
  // Kept in head_ so that head-only tags seen after the head can be put back into it.
  head_ = own ? insert(t) : insertTag(HtmlTag::Head);
  mode_ = Mode::InHead;
  return !own;
}

bool HtmlBuilder::inHead(HtmlToken& t) {
  using K = HtmlToken::Kind;
  switch (t.kind) {
    // Leading white space goes into the head; any other text closes the head and is processed
    // again after it.
    case K::Text:
      insertText(leadingSpace(tree_, t.text));
      if (t.text.size == 0) return false;
      break;
    case K::Doctype: case K::Comment: case K::End:
      return false;
    case K::StartTag:
      switch (t.tag) {
        case HtmlTag::Html: return inBody(t);
        case HtmlTag::Base: case HtmlTag::Basefont: case HtmlTag::Bgsound: case HtmlTag::Link: case HtmlTag::Meta:
          insertVoid(t);
          return false;
        case HtmlTag::Title:
          rawTextElement(t, true);
          return false;
        case HtmlTag::Noscript: case HtmlTag::Noframes: case HtmlTag::Style: case HtmlTag::Script:
          rawTextElement(t, false);
          return false;
        case HtmlTag::Template:
          // When the element is left out, no marker or mode change follows.
          if (insert(t) == kHtmlNone) return false;
          // The marker keeps formatting elements from outside the template from being reopened
          // inside it.
          formatting_.push_back(kHtmlNone);
          framesetOk_ = false;
          mode_ = Mode::InBody;  // a template's content is read as a body's
          return false;
        case HtmlTag::Head:
          return false;
        default:
          break;
      }
      break;
    case K::EndTag:
      switch (t.tag) {
        case HtmlTag::Head:
          pop();
          mode_ = Mode::AfterHead;
          return false;
        case HtmlTag::Body: case HtmlTag::Html: case HtmlTag::Br:
          break;
        // Ignored when no template is open; otherwise the template closes with everything above
        // it, its marker is cleared and the mode is worked out again from the stack.
        case HtmlTag::Template:
          if (!templateOpen()) return false;
          impliedEndTags();
          popUntil({HtmlTag::Template});
          clearFormattingToMarker();
          resetMode();
          return false;
        default:
          return false;
      }
      break;
  }
  // Anything not handled above closes the head: in "<title>x</title><p>", p pops the head here,
  // and AfterHead then opens a body for it.
  pop();
  mode_ = Mode::AfterHead;
  return true;
}

bool HtmlBuilder::afterHead(HtmlToken& t) {
  using K = HtmlToken::Kind;
  switch (t.kind) {
    case K::Text:
      insertText(leadingSpace(tree_, t.text));
      if (t.text.size == 0) return false;
      break;
    case K::Doctype: case K::Comment: case K::End:
      return false;
    case K::StartTag:
      if (t.tag == HtmlTag::Html) return inBody(t);
      if (t.tag == HtmlTag::Body) {
        // Frameset stays allowed only when the body element was really inserted.
        if (insert(t) != kHtmlNone) framesetOk_ = false;
        mode_ = Mode::InBody;
        return false;
      }
      if (t.tag == HtmlTag::Frameset) {
        insert(t);
        mode_ = Mode::InFrameset;
        return false;
      }
      // The head is put back on the stack for the head's rules and then taken out wherever it
      // stands, not popped, because a template start tag leaves the template above it.
      if (kHtmlHeadOnly.has(t.tag) && head_ != kHtmlNone) {
        push(head_);
        const bool again = inHead(t);
        removeFromStack(head_);
        return again;
      }
      if (t.tag == HtmlTag::Head) return false;
      break;
    case K::EndTag:
      if (t.tag == HtmlTag::Template) return inHead(t);
      if (!HtmlTags{HtmlTag::Body, HtmlTag::Html, HtmlTag::Br}.has(t.tag)) return false;
      break;
  }
  // Any other token implies a body and is processed again in InBody.
  insertTag(HtmlTag::Body);
  mode_ = Mode::InBody;
  return true;
}

// Frames have no text of their own; what is there for readers without them
// stays.
bool HtmlBuilder::inFrameset(HtmlToken& t) {
  if (t.kind == HtmlToken::Kind::StartTag) {
    switch (t.tag) {
      case HtmlTag::Html: return inBody(t);
      case HtmlTag::Frameset: insert(t); return false;
      case HtmlTag::Frame: insertVoid(t); return false;
      case HtmlTag::Noframes: return inHead(t);
      default: return false;
    }
  }
  // A frameset end tag never pops the html root.
  if (t.kind == HtmlToken::Kind::EndTag && t.tag == HtmlTag::Frameset && !is(current(), HtmlTag::Html)) pop();
  return false;
}

}  // namespace varnix
