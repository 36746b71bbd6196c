#include "shell/terminal/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/terminal/event_output.h"

namespace varnix {
namespace {

using ojson = nlohmann::ordered_json;

TEST(TerminalText, EscapesWhatMovesOrReordersTheLine) {
  struct Case {
    std::string what;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text and umlauts", "Größe: 3 × 4 → ok ✓ 👩‍💻", "Größe: 3 × 4 → ok ✓ 👩‍💻"},
      {"newline and tab stay", "a\tb\nc\n", "a\tb\nc\n"},
      {"Windows line end stays", "eins\r\nzwei\r\n", "eins\r\nzwei\r\n"},
      {"lone carriage return", "rm -r x\rls", "rm -r x\\rls"},
      {"carriage return at the end", "fertig\r", "fertig\\r"},
      {"erase line", "\x1b[2Kls", "\\e[2Kls"},
      {"colour and title", "\x1b[31mrot\x1b]0;Titel\x07", "\\e[31mrot\\e]0;Titel\\a"},
      {"backspace, vertical tab, form feed", "a\b\v\f", "a\\b\\v\\f"},
      {"other controls and DEL", std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"C1 controls", "\xC2\x9B" "2K\xC2\x85", "\\u009b2K\\u0085"},
      {"right-to-left override", "ls \xE2\x80\xAEhs.txt", "ls \\u202ehs.txt"},
      {"embeddings and pop", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"direction marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
      {"bytes that are no UTF-8", "a\xFF\xC3(b", "a\\xff\\xc3(b"},
      {"cut character at the end", "ab\xE2\x80", "ab\\xe2\\x80"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"backslash text stays as it is", "C:\\Users\\e", "C:\\Users\\e"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalSafe(c.text), c.shown) << c.what;
}

TEST(TerminalText, JsonLinesEscapeWhatJsonLeavesRawAndMeanTheSame) {
  // One string mixes a carriage return, an erase-line sequence, a direction override, an isolate,
  // a C1 control, DEL and umlauts, which must stay.
  const std::string hostile = "ls\r\x1b[2K \xE2\x80\xAE\xE2\x81\xA6 \xC2\x9B \x7f Größe";
  const ojson payload = {{"command", hostile}};
  const std::string line = eventLine("perm", payload);
  for (std::string_view raw : {"\r", "\x1b", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x9B", "\x7f"}) {
    EXPECT_EQ(line.find(raw), std::string::npos) << line;
  }
  EXPECT_NE(line.find("\\u202e\\u2066 \\u009b \\u007f Größe"), std::string::npos) << line;
  // Because the escapes are JSON's own, parsing the line gives the payload back unchanged under
  // "data".
  EXPECT_EQ(ojson::parse(line)["data"], payload);
}

}  // namespace
}  // namespace varnix
