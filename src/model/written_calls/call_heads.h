#pragma once
// The first few characters of a written tool call in any form a model uses.
// The hold filter keeps text back while it may still become such a start, and
// the readers of the weaker forms accept only what starts this way, so that
// nothing is shown that later turns into a call.
#include <string_view>

namespace varnix {

enum class Head {
  No,     // cannot start a call here
  Maybe,  // could, when more text follows
  Yes,    // a call starts here
};

// Where in a line a position stands, as far as the weak forms care.
struct LinePlace {
  // Only spaces or tabs since the last line break (or the start).
  bool lineStart = true;
  // After "." or "!" and at least one space on the same line.
  bool afterSentence = false;
  // The last character that was no space ended a sentence.
  bool stop = false;
  // Code fences ("```") so far, counted left to right without overlap; while
  // their number is odd, a code block is open and nothing in it is a call.
  size_t fences = 0;
  int ticks = 0;

  bool inCode() const { return fences % 2 == 1; }

  void step(char c);
};

// How the text starting at `text` may begin a call. Forms with unmistakable
// tokens count anywhere outside open code blocks; bare JSON, lists, fences,
// "Action:" and channel lines only where `place` allows them.
Head callHead(std::string_view text, LinePlace place);

}  // namespace varnix
