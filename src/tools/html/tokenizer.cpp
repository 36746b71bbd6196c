/*
 * Splits an HTML page into tokens, one call of next at a time, and keeps its read position in at_.
 * Text, attribute names and values, and decoded references are appended to out_, and tokens carry
 * spans (offset and size) into it rather than their own copies. next yields text, start and end
 * tags, comments, doctypes and, while foreign_ is set, CDATA text. rawText and restAsText let a
 * caller read an element's content, or the rest of the page, as text instead of markup. A tag cut
 * off by the end of the page ends the token stream.
 */
#include "tools/html/tokenizer.h"

#include <array>

#include "tools/html/entities.h"

namespace varnix {

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";
// Tags with more attributes keep the first ones: the check for a repeated
// name looks at each of them.
constexpr size_t kAttributeLimit = 64;

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool htmlStartsNoCase(std::string_view s, std::string_view lowerWord) {
  return s.size() >= lowerWord.size() && htmlEqualsNoCase(s.substr(0, lowerWord.size()), lowerWord);
}

// Where "<" starts markup; elsewhere it is text.
bool markupAt(std::string_view s, size_t i) {
  // A '<' starts markup only before a letter, '!', '?', or a '/' that has at least one more byte
  // after it, so "a < b" and a final "</" stay text.
  if (i + 1 >= s.size()) return false;
  const char c = s[i + 1];
  return asciiLetter(c) || c == '!' || c == '?' || (c == '/' && i + 2 < s.size());
}

// Doctypes of pages written for the browsers of the 1990s.
constexpr std::string_view kQuirkyPublicIds[] = {
    "+//silmaril//dtd html pro v0r11 19970101//", "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//", "-//ietf//dtd html", "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer ", "-//netscape comm. corp.//dtd ", "-//o'reilly and associates//dtd html ",
    "-//sq//dtd html 2.0 hotmetal + extensions//", "-//softquad", "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava ", "-//w3c//dtd html 3", "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//", "-//w3c//dtd html experimental ", "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//", "-//webtechs//dtd mozilla html"};

bool quirkyDoctype(std::string_view name, const std::string* publicId, const std::string* systemId) {
  // Any name but html means quirks. Ids arrive lower-cased from doctype, so the lower-case
  // literals match the page's ids in any case.
  if (name != "html") return true;
  if (systemId != nullptr && *systemId == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return true;
  if (publicId == nullptr) return false;
  const std::string_view id = *publicId;
  if (id == "-//w3o//dtd w3 html strict 3.0//en//" || id == "-/w3c/dtd html 4.0 transitional/en" || id == "html") {
    return true;
  }
  for (std::string_view prefix : kQuirkyPublicIds) {
    if (id.starts_with(prefix)) return true;
  }
  // These two public ids mean quirks only when no system id is given.
  return systemId == nullptr &&
         (id.starts_with("-//w3c//dtd html 4.01 frameset//") || id.starts_with("-//w3c//dtd html 4.01 transitional//"));
}

// Bytes the decoding stops at: references, line ends, and the first bytes of
// the characters that are replaced.
constexpr std::array<bool, 256> kDecodeStops = [] {
  std::array<bool, 256> t{};
  // Tab, LF and FF are not stops, so ordinary text and white space are copied in whole runs.
  t['&'] = t['\r'] = t['\0'] = true;
  for (int c = 1; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\f';
  // 0xC2, 0xEF and 0xF0 to 0xF4 lead the UTF-8 forms of the C1 controls and the noncharacters.
  // unwantedAt checks the full sequence before anything is replaced.
  t[0x7F] = t[0xC2] = t[0xEF] = true;
  for (int c = 0xF0; c <= 0xF4; ++c) t[c] = true;
  return t;
}();

// The length of the control character or noncharacter at the start of `s`
// (U+0001–U+001F but white space, U+007F–U+009F, U+FDD0–U+FDEF, U+xFFFE and
// U+xFFFF), which HTML has no use for; 0 for any other character.
size_t unwantedAt(std::string_view s) {
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = b(0);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2) return b(1) >= 0x80 && b(1) <= 0x9F ? 2 : 0;
  if (c == 0xEF) {
    if (b(1) == 0xB7 && b(2) >= 0x90 && b(2) <= 0xAF) return 3;
    return b(1) == 0xBF && (b(2) == 0xBE || b(2) == 0xBF) ? 3 : 0;
  }
  // For four-byte sequences, a second byte with its low four bits set, followed by BF and then BE
  // or BF, ends the code point in FFFE or FFFF. For example, U+1FFFF is F0 9F BF BF and yields 4.
  return (b(1) & 0x0F) == 0x0F && b(2) == 0xBF && (b(3) == 0xBE || b(3) == 0xBF) ? 4 : 0;
}

}  // namespace

HtmlTokenizer::HtmlTokenizer(std::string_view html, std::string& out) : s_(html), out_(out) {}

// CR LF and CR become LF, as everywhere in HTML; NUL is dropped in text and
// U+FFFD elsewhere, as other characters without a use are.
HtmlSpan HtmlTokenizer::decoded(std::string_view raw, Refs refs, bool dropNul) {
  // begin is where this call's output starts in out_; the returned span covers only what this call
  // appended.
  const auto begin = static_cast<uint32_t>(out_.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t run = i;
    while (run < raw.size() && !kDecodeStops[static_cast<unsigned char>(raw[run])]) ++run;
    out_.append(raw.substr(i, run - i));
    if (run == raw.size()) break;
    i = run;
    const char c = raw[i];
    if (c == '&') {
      // htmlReference appends the character and returns the bytes it consumed, or 0. With
      // Refs::None, or on an unknown reference, the '&' is written as it stands.
      const size_t used = refs == Refs::None ? 0 : htmlReference(raw.substr(i), refs == Refs::Attribute, out_);
      if (used == 0) out_ += '&';
      i += used == 0 ? 1 : used;
    } else if (c == '\r') {
      out_ += '\n';
      // "a\r\nb" and "a\rb" both become "a\nb".
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
    } else if (c == '\0') {
      if (!dropNul) out_ += kReplacementChar;
      ++i;
    } else if (const size_t unwanted = unwantedAt(raw.substr(i)); unwanted > 0) {
      out_ += kReplacementChar;
      i += unwanted;
    } else {
      out_ += c;
      ++i;
    }
  }
  return {begin, static_cast<uint32_t>(out_.size() - begin)};
}

bool HtmlTokenizer::next(HtmlToken& t) {
  t.kind = HtmlToken::Kind::End;
  while (at_ < s_.size()) {
    // Text runs up to the next '<' that starts markup, so stray '<' characters stay in the text.
    if (s_[at_] != '<' || !markupAt(s_, at_)) {
      size_t end = s_.find('<', at_ + 1);
      while (end != std::string_view::npos && !markupAt(s_, end)) end = s_.find('<', end + 1);
      if (end == std::string_view::npos) end = s_.size();
      t.kind = HtmlToken::Kind::Text;
      t.text = decoded(s_.substr(at_, end - at_), Refs::Text, true);
      at_ = end;
      // Text that decodes to nothing, such as a run of NUL bytes, gives no token, and reading goes
      // on.
      if (t.text.size == 0) continue;
      return true;
    }
    const std::string_view rest = s_.substr(at_);
    const char c = rest[1];
    if (asciiLetter(c)) return tag(t, false);
    if (c == '/') {
      if (asciiLetter(rest[2])) return tag(t, true);
      // "</>" is skipped without a token. "</" before any other non-letter becomes a comment that
      // runs up to the next '>'.
      if (rest[2] == '>') {
        at_ += 3;
        continue;
      }
      skipTo('>');
      t.kind = HtmlToken::Kind::Comment;
      return true;
    } else if (rest.starts_with("<!--")) {
      skipComment();
      t.kind = HtmlToken::Kind::Comment;
      return true;
    } else if (htmlStartsNoCase(rest, "<!doctype")) {
      doctype(t);
      return true;
    } else if (foreign_ && rest.starts_with("<![CDATA[")) {
      const size_t close = s_.find("]]>", at_ + 9);
      const size_t end = close == std::string_view::npos ? s_.size() : close;
      t.kind = HtmlToken::Kind::Text;
      t.text = decoded(s_.substr(at_ + 9, end - at_ - 9), Refs::None, false);
      at_ = close == std::string_view::npos ? s_.size() : close + 3;
      // An empty CDATA section gives no token, and the loop reads on.
      if (t.text.size > 0) return true;
    } else {
      skipTo('>');
      t.kind = HtmlToken::Kind::Comment;
      return true;
    }
  }
  return false;
}

void HtmlTokenizer::skipTo(char c) {
  const size_t at = s_.find(c, at_);
  // When c is missing, the rest of the page is consumed.
  at_ = at == std::string_view::npos ? s_.size() : at + 1;
}

// "<!-->" and "<!--->" end at once; else "-->" or "--!>" ends, or the page.
void HtmlTokenizer::skipComment() {
  size_t i = at_ + 4;
  if (s_.substr(i, 1) == ">") {
    at_ = i + 1;
    return;
  }
  if (s_.substr(i, 2) == "->") {
    at_ = i + 2;
    return;
  }
  for (size_t k = s_.find("--", i); k != std::string_view::npos; k = s_.find("--", k + 1)) {
    if (s_.substr(k + 2, 1) == ">") {
      at_ = k + 3;
      return;
    }
    if (s_.substr(k + 2, 2) == "!>") {
      at_ = k + 4;
      return;
    }
  }
  at_ = s_.size();
}

// A tag that the page ends in is dropped, as the page's text before it stays.
bool HtmlTokenizer::tag(HtmlToken& t, bool end) {
  t.kind = end ? HtmlToken::Kind::EndTag : HtmlToken::Kind::StartTag;
  t.selfClosing = false;
  t.attrs.clear();
  t.name.clear();
  size_t i = at_ + (end ? 2 : 1);
  // Tag names are lower-cased as they are read, and a NUL becomes the replacement character.
  while (i < s_.size() && !htmlSpace(s_[i]) && s_[i] != '/' && s_[i] != '>') {
    if (s_[i] == '\0') {
      t.name += kReplacementChar;
    } else {
      t.name += htmlLower(s_[i]);
    }
    ++i;
  }
  at_ = i;
  // End tags' attributes are parsed only to find where the tag ends, not kept. When the page ends
  // inside the tag, at_ moves to the end, and false tells the caller that no token was produced.
  if (!attributes(t, !end)) {
    at_ = s_.size();
    t.kind = HtmlToken::Kind::End;
    return false;
  }
  t.tag = htmlTagOf(t.name);
  return true;
}

bool HtmlTokenizer::attributes(HtmlToken& t, bool keep) {
  const size_t n = s_.size();
  size_t i = at_;
  auto skipSpace = [&] {
    while (i < n && htmlSpace(s_[i])) ++i;
  };
  while (true) {
    skipSpace();
    if (i >= n) return false;
    if (s_[i] == '>') break;
    // A '/' that is not directly before '>' is skipped like white space.
    if (s_[i] == '/') {
      ++i;
      if (i < n && s_[i] == '>') {
        t.selfClosing = true;
        break;
      }
      continue;
    }
    const size_t nameStart = i++;  // a name may start with "="
    while (i < n && !htmlSpace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
    const std::string_view name = s_.substr(nameStart, i - nameStart);
    skipSpace();
    // Reaching the end of the page anywhere inside the tag, an unclosed quote included, makes the
    // whole tag fail.
    if (i >= n) return false;
    std::string_view raw;
    if (s_[i] == '=') {
      ++i;
      skipSpace();
      if (i >= n) return false;
      if (s_[i] == '"' || s_[i] == '\'') {
        const size_t close = s_.find(s_[i], i + 1);
        if (close == std::string_view::npos) return false;
        raw = s_.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const size_t start = i;
        while (i < n && !htmlSpace(s_[i]) && s_[i] != '>') ++i;
        raw = s_.substr(start, i - start);
      }
    }
    // An attribute without '=' keeps an empty value.
    if (keep) keepAttribute(t, name, raw);
  }
  // at_ moves past the closing '>'.
  at_ = i + 1;
  return true;
}

void HtmlTokenizer::keepAttribute(HtmlToken& t, std::string_view name, std::string_view raw) {
  // The name is written to out_ first so it can be compared with the names already kept. On a
  // repeat it is cut off again by resize, so the first value of a name wins and out_ keeps no
  // stray bytes.
  if (t.attrs.size() >= kAttributeLimit) return;
  const auto begin = static_cast<uint32_t>(out_.size());
  for (char c : name) {
    if (c == '\0') {
      out_ += kReplacementChar;
    } else {
      out_ += htmlLower(c);
    }
  }
  const HtmlSpan lowered{begin, static_cast<uint32_t>(out_.size() - begin)};
  const std::string_view key = std::string_view(out_).substr(begin);
  for (const HtmlAttribute& a : t.attrs) {
    if (std::string_view(out_).substr(a.name.begin, a.name.size) == key) {
      out_.resize(begin);
      return;
    }
  }
  t.attrs.push_back({lowered, decoded(raw, Refs::Attribute, false)});
}

void HtmlTokenizer::doctype(HtmlToken& t) {
  t.kind = HtmlToken::Kind::Doctype;
  t.name.clear();
  const size_t n = s_.size();
  // The 9 skips "<!doctype", which next matched without regard to case.
  size_t i = at_ + 9;
  auto skipSpace = [&] {
    while (i < n && htmlSpace(s_[i])) ++i;
  };
  auto finish = [&](bool quirks) {
    t.quirks = quirks;
    at_ = i;
    skipTo('>');
  };
  skipSpace();
  while (i < n && !htmlSpace(s_[i]) && s_[i] != '>') t.name += htmlLower(s_[i++]);
  skipSpace();
  // A missing name, or a page that ends after it, means quirks.
  if (t.name.empty() || i >= n) return finish(true);
  // An identifier in quotes after its keyword; a missing quote makes the
  // doctype a broken one.
  std::string ids[2];
  bool has[2] = {false, false};
  auto quotedId = [&](int which) {
    skipSpace();
    if (i >= n || (s_[i] != '"' && s_[i] != '\'')) return false;
    const char q = s_[i++];
    while (i < n && s_[i] != q && s_[i] != '>') ids[which] += htmlLower(s_[i++]);
    if (i >= n || s_[i] == '>') return false;
    ++i;
    has[which] = true;
    return true;
  };
  const std::string_view rest = s_.substr(i);
  // PUBLIC needs a quoted id and may have a system id after it; SYSTEM needs one quoted id. A
  // missing or unclosed quote means quirks, and any other keyword leaves both ids absent.
  if (htmlStartsNoCase(rest, "public")) {
    i += 6;
    if (!quotedId(0)) return finish(true);
    skipSpace();
    if (i < n && (s_[i] == '"' || s_[i] == '\'') && !quotedId(1)) return finish(true);
  } else if (htmlStartsNoCase(rest, "system")) {
    i += 6;
    if (!quotedId(1)) return finish(true);
  }
  finish(quirkyDoctype(t.name, has[0] ? &ids[0] : nullptr, has[1] ? &ids[1] : nullptr));
}

HtmlSpan HtmlTokenizer::rawText(std::string_view name, bool references) {
  const size_t n = s_.size();
  size_t end = n;
  // The text ends at the first "</" followed by name in any case and then white space, '/' or '>'.
  // For script, "</scripts>" does not end it. Without a match the text runs to the end of the
  // page.
  for (size_t k = s_.find("</", at_); k != std::string_view::npos; k = s_.find("</", k + 2)) {
    const size_t after = k + 2 + name.size();
    if (after < n && (htmlSpace(s_[after]) || s_[after] == '/' || s_[after] == '>') &&
        htmlEqualsNoCase(s_.substr(k + 2, name.size()), name)) {
      end = k;
      break;
    }
  }
  const HtmlSpan text = decoded(s_.substr(at_, end - at_), references ? Refs::Text : Refs::None, false);
  at_ = end;
  // at_ stops at the '<' of the end tag, and skipTo then consumes that end tag through its '>'.
  if (end < n) skipTo('>');
  return text;
}

HtmlSpan HtmlTokenizer::restAsText() {
  // The rest of the page is taken as text with no references decoded, and at_ then sits at the
  // end, so next yields no more tokens.
  const HtmlSpan text = decoded(s_.substr(at_), Refs::None, false);
  at_ = s_.size();
  return text;
}

}  // namespace varnix
