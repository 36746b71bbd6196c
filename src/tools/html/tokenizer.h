#pragma once
// HTML's tokens read from a page in one pass over its bytes: text with its
// character references decoded, tags with their attributes, the doctype.
// Comments come without their text. Decoded text and attribute values go to the
// tree's string; tokens refer to them by position.
#include <string>
#include <string_view>
#include <vector>

#include "tools/html/tree.h"

namespace varnix {

// HTML's white space: space, tab, line feed, form feed, carriage return.
inline bool htmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool htmlAllSpace(std::string_view s) {
  for (char c : s) {
    if (!htmlSpace(c)) return false;
  }
  return true;
}
inline char htmlLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool htmlEqualsNoCase(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (htmlLower(s[i]) != lowerWord[i]) return false;
  }
  return true;
}

struct HtmlToken {
  enum class Kind : uint8_t { Text, StartTag, EndTag, Doctype, Comment, End };
  Kind kind = Kind::End;
  HtmlSpan text;          // Text
  HtmlTag tag = HtmlTag::Other;
  std::string name;       // tags, lower case; the doctype's name
  bool selfClosing = false;
  std::vector<HtmlAttribute> attrs;  // start tags, the first of each name
  bool quirks = false;    // a doctype that asks for the old layout rules
};

class HtmlTokenizer {
 public:
  HtmlTokenizer(std::string_view html, std::string& out);

  // False at the end of the page.
  bool next(HtmlToken& t);
  // The content of an element whose text ends only at its own end tag (the
  // end tag is read too). `references` decodes them, as title and textarea do.
  HtmlSpan rawText(std::string_view name, bool references);
  // The rest of the page as text.
  HtmlSpan restAsText();
  // Inside SVG or MathML "<![CDATA[" starts text, elsewhere a comment.
  void setForeign(bool foreign) { foreign_ = foreign; }

 private:
  bool tag(HtmlToken& t, bool end);
  bool attributes(HtmlToken& t, bool keep);
  void keepAttribute(HtmlToken& t, std::string_view name, std::string_view raw);
  void doctype(HtmlToken& t);
  void skipComment();
  void skipTo(char c);
  enum class Refs : uint8_t { None, Text, Attribute };
  HtmlSpan decoded(std::string_view raw, Refs refs, bool dropNul);

  std::string_view s_;
  size_t at_ = 0;
  std::string& out_;
  bool foreign_ = false;
};

}  // namespace varnix
