/*
 * Turns the bytes of a fetched page into UTF-8. A byte order mark wins outright. After that, the
 * header's charset and then a <meta> declaration in the first 1024 bytes are tried. Each label is
 * first mapped to the name browsers actually use, then checked with ICU; a label ICU does not know
 * is skipped rather than treated as an error. When no usable label is found, the head is sniffed
 * for valid UTF-8, with Windows-1252 as the last fallback.
 */
#include "tools/web/charset.h"

#include <unicode/ucnv.h>

#include <memory>

#include "base/trim.h"
#include "base/utf8.h"

namespace varnix {

namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool labelChar(char c) {
  // Anything else ends the label, including a closing quote, ';', whitespace, '/' and '>'.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
}

// The label after "charset" at `at` in lower-case text: "=", optional quotes.
std::string labelAfter(std::string_view text, size_t at) {
  // `at` points at "charset", and 7 is its length. Example: `charset = "utf-8"` yields "utf-8";
  // "charset" with no '=' after it yields "".
  size_t i = at + 7;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '=') return "";
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '"' || text[i] == '\'')) ++i;
  size_t end = i;
  while (end < text.size() && labelChar(text[end])) ++end;
  return std::string(text.substr(i, end - i));
}

// A charset declared inside a <meta> tag of the document's head.
std::string declaredCharset(std::string_view head) {
  // The head is lower-cased once, so both the search and the label ignore case, and the label
  // comes back in lower case.
  const std::string text = asciiLower(head);
  for (size_t meta = text.find("<meta"); meta != std::string::npos; meta = text.find("<meta", meta + 5)) {
    const size_t close = text.find('>', meta);
    // The tag is cut at its '>' so that a "charset" in later text is not attributed to it; a tag
    // that never closes runs to the end of the head.
    const std::string_view tag = std::string_view(text).substr(meta, close == std::string::npos ? std::string::npos : close - meta);
    const size_t at = tag.find("charset");
    if (at == std::string_view::npos) continue;
    std::string label = labelAfter(tag, at);
    // The bytes themselves cannot be UTF-16 when they declare it in ASCII.
    if (label.starts_with("utf-16")) return "utf-8";
    // An empty label, such as a "charset" with no '=', moves the search on to the next <meta>.
    if (!label.empty()) return label;
  }
  return "";
}

// Browsers read the Latin-1 labels as Windows-1252.
std::string usable(std::string label) {
  if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii") return "windows-1252";
  return label;
}

bool known(const std::string& label) {
  UErrorCode status = U_ZERO_ERROR;
  // Opens a converter only to test whether ICU knows the name, then closes it at once.
  UConverter* c = ucnv_open(label.c_str(), &status);
  if (c != nullptr) ucnv_close(c);
  return U_SUCCESS(status) && c != nullptr;
}

Result<std::string> convert(std::string_view bytes, const std::string& label) {
  // UTF-8 skips ICU and only has its invalid sequences repaired.
  if (label == "utf-8" || label == "utf8") return toValidUtf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(label.c_str(), &status), &ucnv_close);
  // Both converters share one status, so a failure to open either of them is caught by the single
  // check below and reported as an unknown charset.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> to(ucnv_open("utf-8", &status), &ucnv_close);
  if (U_FAILURE(status)) return fail("Der Zeichensatz " + label + " der Seite ist unbekannt");
  // Leaves room for three output bytes per input byte, plus a small margin.
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  // The flush flag marks this as the end of the input, so a trailing partial sequence is converted
  // too.
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(), nullptr,
                 nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) return fail("Die Seite ließ sich nicht in Text umwandeln (" + label + ")");
  // Shrinks the buffer to the bytes actually written.
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

}  // namespace

std::string mediaType(std::string_view contentType) {
  // Example: "Text/HTML; charset=x" gives "text/html".
  return asciiLower(trimSpace(contentType.substr(0, contentType.find(';'))));
}

std::string charsetParam(std::string_view contentType) {
  const std::string text = asciiLower(contentType);
  for (size_t semi = text.find(';'); semi != std::string::npos; semi = text.find(';', semi + 1)) {
    // Each parameter after a ';' is examined. Since the parameter starts with "charset",
    // labelAfter can start at 0. Example: "text/html; Charset=ISO-8859-1" gives "iso-8859-1".
    const std::string_view param = trimLeftSpace(std::string_view(text).substr(semi + 1));
    if (param.starts_with("charset")) return labelAfter(param, 0);
  }
  return "";
}

Result<std::string> htmlToUtf8(std::string_view bytes, std::string_view contentType) {
  // A UTF-8 byte order mark is stripped; a UTF-16 mark fixes the byte order and overrides any
  // declared charset.
  if (bytes.starts_with("\xEF\xBB\xBF")) return toValidUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "utf-16be");
  if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "utf-16le");
  // The header's charset comes before the page's own declaration. An unknown or empty label falls
  // through to the next source, and finally to sniffing.
  for (std::string label : {charsetParam(contentType), declaredCharset(bytes.substr(0, 1024))}) {
    if (label.empty()) continue;
    label = usable(label);
    if (known(label)) return convert(bytes, label);
  }
  // The head may end inside a character; that alone does not make it invalid.
  std::string_view head = bytes.substr(0, 1024);
  // The cut is made only when the body is longer than the head.
  if (bytes.size() > 1024) head.remove_suffix(incompleteTail(head));
  if (isValidUtf8(head)) return toValidUtf8(bytes);
  return convert(bytes, "windows-1252");
}

}  // namespace varnix
