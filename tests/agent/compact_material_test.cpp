// The material a summariser reads.
#include <gtest/gtest.h>

#include "agent/compact_material.h"
#include "support/messages.h"
#include "base/utf8.h"

namespace varnix {
namespace {

using testing::call;
using testing::callsMsg;
using testing::hintMsg;
using testing::msg;
using testing::toolMsg;
using testing::userMsg;

TEST(ToolResultLimit, Table) {
  struct Case {
    const char* name;
    int64_t room;
    size_t results;
    size_t want;
  };
  // The rows fit (room × 6 − 18000) ÷ 10 ÷ results, held between 600 and 8000. Example: (120000 −
  // 18000) ÷ 10 ÷ 4 = 2550. An unknown room or zero results gives the default 4000, and room 4000
  // with one result gives exactly 600.
  const Case cases[] = {
      {"unknown context", 0, 3, 4000},
      {"no results", 65116, 0, 4000},
      {"shared room", 20000, 4, 2550},
      {"at most 8000", 65116, 3, 8000},
      {"at least 600", 10000, 10, 600},
      {"the smallest budget", 4000, 1, 600},
  };
  for (const Case& c : cases) EXPECT_EQ(toolResultLimit(c.room, c.results), c.want) << c.name;
}

TEST(CompactMaterial, WritesThePartOutLineByLine) {
  const std::vector<Message> msgs = {
      userMsg("alt, schon zusammengefasst"),
      userMsg("Bau die Seite"),
      callsMsg({call("c1", "read_file", R"({"path":"index.html"})"), call("c2", "list_dir", "{}")}, "Ich schaue."),
      toolMsg("c1", "<html>"),
      toolMsg("c2", "index.html"),
      hintMsg("[Hinweis der App: mach weiter]"),
      toolMsg("fremd", "ohne Aufruf"),
      msg("assistant", ""),
      userMsg("Und blau"),
      msg("assistant", "nach dem Schnitt"),
  };
  // Only messages 1 to 8 are written, with the prior summary first. The hint message and the empty
  // assistant message leave no line. A result whose ID matches no call gets an empty tool name. A
  // tool call line ends with a single newline, whereas each text piece ends with a blank line.
  const CompactMaterial m = compactMaterial(msgs, 1, 9, "Früher: Seite geplant.", 0);
  EXPECT_EQ(m.text,
            "Bisherige Zusammenfassung:\nFrüher: Seite geplant.\n\n"
            "NUTZER: Bau die Seite\n\n"
            "KI: Ich schaue.\n"
            "KI ruft read_file auf: {\"path\":\"index.html\"}\n"
            "KI ruft list_dir auf: {}\n"
            "ERGEBNIS von read_file: <html>\n\n"
            "ERGEBNIS von list_dir: index.html\n\n"
            "ERGEBNIS von : ohne Aufruf\n\n"
            "NUTZER: Und blau\n\n");
  // `lastUser` is the last user message inside the part, not the one after the cut.
  EXPECT_EQ(m.lastUser, "Und blau");
}

TEST(CompactMaterial, CutsLongPieces) {
  const std::string said(5000, 'n');
  const std::vector<Message> msgs = {
      userMsg(said),
      callsMsg({call("c1", "write_file", std::string(700, 'a'))}, std::string(2500, 'k')),
      toolMsg("c1", std::string(4500, 'r')),
  };
  // The expectation shows the per-piece caps: user text 4000, assistant text 2000, call arguments
  // 600 and tool results 4000. A cut result's label says it arrived in full and is only shortened
  // for the summariser.
  const CompactMaterial m = compactMaterial(msgs, 0, 3, "", 0);
  const std::string want = "NUTZER: " + cutEnd(said, 4000) + "\n\n" + "KI: " + cutEnd(std::string(2500, 'k'), 2000) +
                           "\n" + "KI ruft write_file auf: " + cutEnd(std::string(700, 'a'), 600) + "\n" +
                           "ERGEBNIS von write_file (vollständig angekommen, nur hier für dich gekürzt): " +
                           cutEnd(std::string(4500, 'r'), 4000) + "\n\n";
  EXPECT_EQ(m.text, want);
  // Although the user text in `m.text` is cut to 4000 bytes, `lastUser` carries the full 5000.
  EXPECT_EQ(m.lastUser, said) << "the last user message is kept whole";
}

TEST(CompactMaterial, ResultsShareTheRoom) {
  // Room 20000 and two results: (120000 − 18000) ÷ 10 ÷ 2 = 5100 bytes each.
  const std::vector<Message> msgs = {callsMsg({call("a", "read_file", "{}"), call("b", "read_file", "{}")}),
                                     toolMsg("a", std::string(5100, 'x')), toolMsg("b", std::string(5101, 'y'))};
  // Zero as the second index bound would be empty, so the part is messages 0 to 2. The 5100-byte
  // result fits the shared limit exactly and stays whole, while the 5101-byte one is cut and
  // followed by the cut mark.
  const std::string text = compactMaterial(msgs, 0, 3, "", 20000).text;
  EXPECT_NE(text.find("ERGEBNIS von read_file: " + std::string(5100, 'x') + "\n\n"), std::string::npos);
  EXPECT_NE(text.find("(vollständig angekommen, nur hier für dich gekürzt): " + std::string(5100, 'y') + "\n… (gekürzt)"),
            std::string::npos);
  // A part holding only the call message has no user message, so `lastUser` is empty rather than
  // an empty string.
  EXPECT_EQ(compactMaterial(msgs, 0, 1, "", 20000).lastUser, std::nullopt);
}

TEST(CompactMaterial, LeavesOutTheMiddleWhenTooLongForTheRoom) {
  // Room 6000: more than 3000 bytes keep the first 1000 and the last 2000.
  std::string umlauts;
  // Each "ä" is two bytes, so a cut at a fixed byte count could land inside a character; the UTF-8
  // check below guards against that.
  for (int i = 0; i < 400; ++i) umlauts += "ä";
  std::vector<Message> msgs;
  for (int i = 0; i < 10; ++i) msgs.push_back(userMsg(std::to_string(i) + umlauts));
  // With room 6000 the whole text, over 3000 bytes, is reduced to its first 1000 and last 2000
  // bytes joined by the omission mark. With room 0 no such shortening happens.
  const CompactMaterial m = compactMaterial(msgs, 0, msgs.size(), "", 6000);
  const std::string full = compactMaterial(msgs, 0, msgs.size(), "", 0).text;
  ASSERT_GT(full.size(), 3000u);
  EXPECT_EQ(m.text, joinHeadTail(full, 1000, 2000, kMiddleOmittedMark));
  EXPECT_TRUE(isValidUtf8(m.text));
  EXPECT_TRUE(m.text.starts_with("NUTZER: 0"));
  // Three messages of about 810 bytes each stay under the limit, so the room changes nothing.
  const std::string fitting = compactMaterial(msgs, 0, 3, "", 6000).text;
  EXPECT_EQ(fitting, compactMaterial(msgs, 0, 3, "", 0).text) << "a text within the room stays whole";
}

}  // namespace
}  // namespace varnix
