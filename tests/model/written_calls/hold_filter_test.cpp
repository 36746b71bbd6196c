/*
 * Tests a streaming filter that hands text pieces to a callback as soon as they arrive. It holds
 * back any tail that could begin a call marker. Held text is released once a later piece shows it
 * is not a marker, or when flush is called. After a complete marker appears, everything stays held
 * until flush. Flush empties the filter, so later text passes straight through again.
 */
#include "model/written_calls/hold_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnix {
namespace {

// Collects every piece the filter releases, in order. The filter's callback captures this object's
// address, so each test builds a Released in place and never copies it.
struct Released {
  std::vector<std::string> pieces;
  holdFilter filter{[this](std::string_view s) { pieces.emplace_back(s); }};
};

// "Hallo <tool" releases "Hallo " and holds "<tool". Adding "x" gives "<toolx", which can no
// longer start a marker, so the held text and the new piece come out together as one piece.
TEST(HoldFilter, KeepsBackWhatMayStartAMarker) {
  Released r;
  r.filter.add("Hallo <tool");
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Hallo "}));
  r.filter.add("x");
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Hallo ", "<toolx"}));
}

// The released list is what came out before any flush. Once a whole marker has been seen, even
// text after it such as " mehr" stays held.
TEST(HoldFilter, Pieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> released;  // before flush
  } cases[] = {
      {"plain text passes at once", {"Ein ", "Satz."}, {"Ein ", "Satz."}},
      {"marker split over pieces", {"Ich lese.\n<to", "ol_ca", "ll>{\"name\"", " mehr"}, {"Ich lese.\n"}},
      {"function marker", {"Gleich: <func", "tion=read_file>"}, {"Gleich: "}},
      {"marker at the very start", {"<tool_call>", "{}"}, {}},
      {"a lone < is held until the next piece", {"a <", " b"}, {"a ", "< b"}},
      {"longest possible start wins", {"x<function", "="}, {"x"}},
      {"something that only looks like a start", {"x <fun", "ny"}, {"x ", "<funny"}},
  };
  for (const auto& c : cases) {
    Released r;
    for (const auto& p : c.pieces) r.filter.add(p);
    EXPECT_EQ(r.pieces, c.released) << c.name;
  }
}

// A flush releases everything held as one piece, including a partial marker such as "<tool_ca". A
// second flush releases nothing, and text added after a flush is released at once.
TEST(HoldFilter, FlushReleasesEverythingAndStartsOver) {
  Released r;
  r.filter.add("Text <tool_call>{\"name\":");
  r.filter.add(" \"x\"}");
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Text "}));
  r.filter.flush();
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"Text ", "<tool_call>{\"name\": \"x\"}"}));
  r.filter.flush();
  EXPECT_EQ(r.pieces.size(), 2u) << "nothing left to release";
  r.filter.add("weiter");
  EXPECT_EQ(r.pieces.back(), "weiter");

  Released tail;
  tail.filter.add("Ende <tool_ca");
  tail.filter.flush();
  EXPECT_EQ(tail.pieces, (std::vector<std::string>{"Ende ", "<tool_ca"}));
}

}  // namespace
}  // namespace varnix
