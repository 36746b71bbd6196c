// The rules inside tables and select lists.
#include "tools/html/builder.h"

namespace varnix {

namespace {

constexpr HtmlTags kSections = {HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead};
constexpr HtmlTags kCells = {HtmlTag::Td, HtmlTag::Th};
constexpr HtmlTags kTableContext = {HtmlTag::Table, HtmlTag::Template, HtmlTag::Html};
constexpr HtmlTags kSectionContext = {HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead, HtmlTag::Template,
                                      HtmlTag::Html};
constexpr HtmlTags kRowContext = {HtmlTag::Tr, HtmlTag::Template, HtmlTag::Html};

// Only the given kind of tag matches, so a start tag never matches an end-tag list, and text,
// comments and doctypes match neither.
bool startOf(const HtmlToken& t, HtmlTags tags) { return t.kind == HtmlToken::Kind::StartTag && tags.has(t.tag); }
bool endOf(const HtmlToken& t, HtmlTags tags) { return t.kind == HtmlToken::Kind::EndTag && tags.has(t.tag); }

}  // namespace

// Each mode handler returns true when the token must be handled again in the mode it has just
// switched to, and false once the token is consumed or ignored. Here that happens for a <col>
// after an implied <colgroup>, for rows and cells after an implied <tbody>, and for a nested
// <table>.
bool HtmlBuilder::inTable(HtmlToken& t) {
  using K = HtmlToken::Kind;
  if (t.kind == K::Text && isAny(current(), {HtmlTag::Table, HtmlTag::Tbody, HtmlTag::Template, HtmlTag::Tfoot,
                                             HtmlTag::Thead, HtmlTag::Tr})) {
    // Text with more than white space goes before the table.
    if (htmlAllSpace(tree_.chars(t.text))) {
      insertText(t.text);
    } else {
      // foster_ is set only for this one call, so the insertions that follow go back to their
      // normal place.
      foster_ = true;
      bodyText(t.text);
      foster_ = false;
    }
    return false;
  }
  if (t.kind == K::StartTag) {
    switch (t.tag) {
      case HtmlTag::Caption:
        clearStackTo(kTableContext);
        // The marker goes onto formatting_ before the caption, so clearFormattingToMarker in
        // inCaption removes only formatting elements opened inside the caption.
        formatting_.push_back(kHtmlNone);
        // The mode changes only when the insert succeeds; a failed insert leaves InTable in place.
        if (insert(t) != kHtmlNone) mode_ = Mode::InCaption;
        return false;
      case HtmlTag::Colgroup: case HtmlTag::Col: {
        clearStackTo(kTableContext);
        const bool own = t.tag == HtmlTag::Colgroup;
        // A <colgroup> is inserted itself and consumed. A <col> gets an implied <colgroup> and
        // returns true, so InColumnGroup then inserts the <col>.
        if ((own ? insert(t) : insertTag(HtmlTag::Colgroup)) == kHtmlNone) return false;
        mode_ = Mode::InColumnGroup;
        return !own;
      }
      case HtmlTag::Tbody: case HtmlTag::Tfoot: case HtmlTag::Thead: case HtmlTag::Td: case HtmlTag::Th:
      case HtmlTag::Tr: {
        clearStackTo(kTableContext);
        const bool own = kSections.has(t.tag);
        // A section tag is inserted and consumed. A <tr>, <td> or <th> gets an implied <tbody> and
        // is handled again in InTableBody, which adds a <tr> in turn for a cell.
        if ((own ? insert(t) : insertTag(HtmlTag::Tbody)) == kHtmlNone) return false;
        mode_ = Mode::InTableBody;
        return !own;
      }
      case HtmlTag::Table:
        // A <table> inside a table first closes the open one, when it is in table scope, and is
        // then handled again in the mode resetMode picks. With no table in scope it is ignored.
        if (!inScope({HtmlTag::Table}, Scope::Table)) return false;
        popUntil({HtmlTag::Table});
        resetMode();
        return true;
      case HtmlTag::Style: case HtmlTag::Script: case HtmlTag::Template:
        return inHead(t);
      case HtmlTag::Input:
        // Only hidden inputs are inserted in the table; any other input breaks out to the fostered
        // inBody path below.
        if (!hiddenInput(t)) break;
        insertVoid(t);
        return false;
      case HtmlTag::Form:
        // A form is ignored while a template is open or a form is already recorded. Otherwise it
        // is inserted, recorded in form_ and popped at once, so it holds no content and later
        // elements are not placed under it.
        if (templateOpen() || form_ != kHtmlNone) return false;
        form_ = insert(t);
        if (form_ != kHtmlNone) pop();
        return false;
      default:
        break;
    }
  } else if (t.kind == K::EndTag) {
    switch (t.tag) {
      case HtmlTag::Table:
        // The same scope check as the start tag applies, but the end tag is consumed rather than
        // handled again.
        if (!inScope({HtmlTag::Table}, Scope::Table)) return false;
        popUntil({HtmlTag::Table});
        resetMode();
        return false;
      case HtmlTag::Body: case HtmlTag::Caption: case HtmlTag::Col: case HtmlTag::Colgroup: case HtmlTag::Html:
      case HtmlTag::Tbody: case HtmlTag::Td: case HtmlTag::Tfoot: case HtmlTag::Th: case HtmlTag::Thead:
      case HtmlTag::Tr:
        // These end tags are consumed with no change to the tree.
        return false;
      case HtmlTag::Template:
        return inHead(t);
      default:
        break;
    }
  }
  // Every other token goes to inBody with fostering on, and inBody's answer about handling the
  // token again is passed through.
  foster_ = true;
  const bool again = inBody(t);
  foster_ = false;
  return again;
}

// Closing tokens close the caption only when it is in table scope. The steps are implied end tags,
// a pop to the caption, clearing formatting to the marker pushed by inTable, and a return to
// InTable.
bool HtmlBuilder::inCaption(HtmlToken& t) {
  const bool closes = endOf(t, {HtmlTag::Caption, HtmlTag::Table}) ||
                      startOf(t, {HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Tbody, HtmlTag::Td,
                                  HtmlTag::Tfoot, HtmlTag::Th, HtmlTag::Thead, HtmlTag::Tr});
  if (closes) {
    if (!inScope({HtmlTag::Caption}, Scope::Table)) return false;
    impliedEndTags();
    popUntil({HtmlTag::Caption});
    clearFormattingToMarker();
    mode_ = Mode::InTable;
    // Only </caption> itself is consumed; the other closing tokens are handled again in InTable,
    // so a <tr> inside a caption ends the caption and then starts a row.
    return !(t.kind == HtmlToken::Kind::EndTag && t.tag == HtmlTag::Caption);
  }
  // These end tags are ignored inside a caption; anything else is handled by the body rules.
  if (endOf(t, {HtmlTag::Body, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Html, HtmlTag::Tbody, HtmlTag::Td,
                HtmlTag::Tfoot, HtmlTag::Th, HtmlTag::Thead, HtmlTag::Tr})) {
    return false;
  }
  return inBody(t);
}

bool HtmlBuilder::inColumnGroup(HtmlToken& t) {
  using K = HtmlToken::Kind;
  // Leading white space stays in the column group. The rest of the text narrows t.text and falls
  // through to the close-and-retry path at the end. For "  x", n is 2: two spaces are inserted,
  // and t becomes "x" of size 1.
  if (t.kind == K::Text) {
    const std::string_view s = tree_.chars(t.text);
    uint32_t n = 0;
    while (n < s.size() && htmlSpace(s[n])) ++n;
    insertText({t.text.begin, n});
    t.text.begin += n;
    t.text.size -= n;
    if (t.text.size == 0) return false;
  } else if (t.kind == K::StartTag && t.tag == HtmlTag::Html) {
    return inBody(t);
  } else if (t.kind == K::StartTag && t.tag == HtmlTag::Col) {
    insertVoid(t);
    return false;
  } else if (startOf(t, {HtmlTag::Template}) || endOf(t, {HtmlTag::Template})) {
    return inHead(t);
  } else if (endOf(t, {HtmlTag::Col}) || t.kind == K::Doctype) {
    return false;
  } else if (endOf(t, {HtmlTag::Colgroup})) {
    if (!is(current(), HtmlTag::Colgroup)) return false;
    pop();
    mode_ = Mode::InTable;
    return false;
  }
  // Anything else closes the column group and is handled again in InTable. When the current node
  // is not a colgroup, as under a template, the token is dropped instead.
  if (!is(current(), HtmlTag::Colgroup)) return false;
  pop();
  mode_ = Mode::InTable;
  return true;
}

bool HtmlBuilder::inTableBody(HtmlToken& t) {
  // A cell start with no row gets an implied <tr> and is handled again in InRow; a <tr> itself is
  // inserted and consumed.
  if (startOf(t, {HtmlTag::Tr, HtmlTag::Td, HtmlTag::Th})) {
    clearStackTo(kSectionContext);
    const bool own = t.tag == HtmlTag::Tr;
    if ((own ? insert(t) : insertTag(HtmlTag::Tr)) == kHtmlNone) return false;
    mode_ = Mode::InRow;
    return !own;
  }
  // </tbody>, </tfoot> or </thead> is ignored unless that same section is in table scope. Clearing
  // to the section context leaves the section as the current node, so the single pop removes it.
  if (endOf(t, kSections)) {
    if (!inScope({t.tag}, Scope::Table)) return false;
    clearStackTo(kSectionContext);
    pop();
    mode_ = Mode::InTable;
    return false;
  }
  if (startOf(t, {HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Tbody, HtmlTag::Tfoot,
                  HtmlTag::Thead}) ||
      endOf(t, {HtmlTag::Table})) {
    // These tokens need some section in scope. The open section is closed and the token is handled
    // again in InTable, where, for example, a new <tbody> is inserted.
    if (!inScope(kSections, Scope::Table)) return false;
    clearStackTo(kSectionContext);
    pop();
    mode_ = Mode::InTable;
    return true;
  }
  if (endOf(t, {HtmlTag::Body, HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Html, HtmlTag::Td,
                HtmlTag::Th, HtmlTag::Tr})) {
    return false;
  }
  return inTable(t);
}

bool HtmlBuilder::inRow(HtmlToken& t) {
  if (startOf(t, kCells)) {
    clearStackTo(kRowContext);
    if (insert(t) == kHtmlNone) return false;
    mode_ = Mode::InCell;
    // The marker is pushed only after the cell is inserted. It bounds clearFormattingToMarker when
    // inCell closes the cell.
    formatting_.push_back(kHtmlNone);
    return false;
  }
  const bool endRow = endOf(t, {HtmlTag::Tr});
  const bool leave = startOf(t, {HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Tbody, HtmlTag::Tfoot,
                                 HtmlTag::Thead, HtmlTag::Tr}) ||
                     endOf(t, {HtmlTag::Table});
  const bool endSection = endOf(t, kSections);
  // </tr> closes the row and is consumed. A section end, a new section or row, or </table> closes
  // the row and is handled again in InTableBody, which then closes the section too. A section end
  // needs both that section and a <tr> in table scope, otherwise it is ignored.
  if (endRow || leave || endSection) {
    if (endSection && !inScope({t.tag}, Scope::Table)) return false;
    if (!inScope({HtmlTag::Tr}, Scope::Table)) return false;
    clearStackTo(kRowContext);
    pop();
    mode_ = Mode::InTableBody;
    return !endRow;
  }
  if (endOf(t, {HtmlTag::Body, HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Html, HtmlTag::Td,
                HtmlTag::Th})) {
    return false;
  }
  return inTable(t);
}

bool HtmlBuilder::inCell(HtmlToken& t) {
  if (endOf(t, kCells)) {
    // The pop goes to the same tag that is ended, so </th> needs a <th> in scope and closes only
    // that cell.
    if (!inScope({t.tag}, Scope::Table)) return false;
    impliedEndTags();
    popUntil({t.tag});
    clearFormattingToMarker();
    mode_ = Mode::InRow;
    return false;
  }
  if (startOf(t, {HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Tbody, HtmlTag::Td, HtmlTag::Tfoot,
                  HtmlTag::Th, HtmlTag::Thead, HtmlTag::Tr})) {
    // Table structure that starts inside a cell first closes the open cell through closeCell and
    // is then handled again in the row mode. With no cell in scope it is ignored.
    if (!inScope(kCells, Scope::Table)) return false;
    closeCell();
    return true;
  }
  if (endOf(t, {HtmlTag::Body, HtmlTag::Caption, HtmlTag::Col, HtmlTag::Colgroup, HtmlTag::Html})) return false;
  // These close the cell only when the named element is itself in table scope. The end tag is then
  // handled again, so </table> can close the row, the section and the table in turn.
  if (endOf(t, {HtmlTag::Table, HtmlTag::Tbody, HtmlTag::Tfoot, HtmlTag::Thead, HtmlTag::Tr})) {
    if (!inScope({t.tag}, Scope::Table)) return false;
    closeCell();
    return true;
  }
  return inBody(t);
}

bool HtmlBuilder::inSelect(HtmlToken& t) {
  using K = HtmlToken::Kind;
  if (t.kind == K::Text) {
    // All text goes in as it is, white space or not.
    insertText(t.text);
    return false;
  }
  if (t.kind == K::StartTag) {
    switch (t.tag) {
      case HtmlTag::Html: return inBody(t);
      case HtmlTag::Option:
        // A new option ends an open option.
        if (is(current(), HtmlTag::Option)) pop();
        insert(t);
        return false;
      case HtmlTag::Optgroup:
        // A new optgroup ends an open option first, then an open optgroup.
        if (is(current(), HtmlTag::Option)) pop();
        if (is(current(), HtmlTag::Optgroup)) pop();
        insert(t);
        return false;
      case HtmlTag::Select: case HtmlTag::Input: case HtmlTag::Keygen: case HtmlTag::Textarea:
        // These tags close the select when it is in select scope. A nested <select> is consumed as
        // if it were </select>, while input, keygen and textarea are handled again in the reset
        // mode.
        if (!inScope({HtmlTag::Select}, Scope::Select)) return false;
        popUntil({HtmlTag::Select});
        resetMode();
        return t.tag != HtmlTag::Select;
      case HtmlTag::Script: case HtmlTag::Template:
        return inHead(t);
      default:
        // Every other start tag is ignored inside a select.
        return false;
    }
  }
  if (t.kind == K::EndTag) {
    switch (t.tag) {
      case HtmlTag::Optgroup:
        // When an <option> sits directly on an <optgroup>, </optgroup> pops both. The size check
        // makes sure an element exists below the current one.
        if (is(current(), HtmlTag::Option) && stack_.size() > 2 && is(stack_[stack_.size() - 2], HtmlTag::Optgroup)) {
          pop();
        }
        if (is(current(), HtmlTag::Optgroup)) pop();
        return false;
      case HtmlTag::Option:
        if (is(current(), HtmlTag::Option)) pop();
        return false;
      case HtmlTag::Select:
        if (!inScope({HtmlTag::Select}, Scope::Select)) return false;
        popUntil({HtmlTag::Select});
        resetMode();
        return false;
      case HtmlTag::Template:
        return inHead(t);
      default:
        return false;
    }
  }
  // Comments, doctypes and any other token kind are consumed without effect.
  return false;
}

bool HtmlBuilder::inSelectInTable(HtmlToken& t) {
  constexpr HtmlTags kTableTags = {HtmlTag::Caption, HtmlTag::Table, HtmlTag::Tbody, HtmlTag::Tfoot,
                                   HtmlTag::Thead,   HtmlTag::Tr,    HtmlTag::Td,    HtmlTag::Th};
  // The start of a table tag always closes the select and is handled again. Its end tag does so
  // only when that tag is in table scope, and is ignored otherwise; all other tokens follow the
  // select rules.
  if (startOf(t, kTableTags) || (endOf(t, kTableTags) && inScope({t.tag}, Scope::Table))) {
    popUntil({HtmlTag::Select});
    resetMode();
    return true;
  }
  if (endOf(t, kTableTags)) return false;
  return inSelect(t);
}

}  // namespace varnix
