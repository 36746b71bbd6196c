/*
 * Classifies the user's and the model's words with case-insensitive RE2 patterns and isolates the
 * last sentence of a reply. Each pattern is compiled once, on first use, as a function-local
 * static. The pilot first takes lastLine of the reply, then lastSentence of that line, then runs
 * the classifiers on the sentence.
 */
#include "agent/pilot_patterns.h"

#include <re2/re2.h>

#include <array>

#include "base/trim.h"

namespace varnix {

namespace {

// RE2 reads a pointer and a length, so a string_view that is not null-terminated is passed whole.
re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }

const RE2& continueRe() {
  // Anchored at both ends, the whole message must be a go-on request, with at most 30 characters
  // after the keyword, e.g. "ok, mach weiter bitte".
  static const RE2 re(
      R"((?i)^(ok\w*|ja|gut|bitte)?[,. ]*(mach|arbeite|geht'?s|fahr)?\s*(bitte|einfach|jetzt)?\s*)"
      R"((weiter|fort|continue|go on|keep going|carry on|proceed)\b.{0,30}$)");
  return re;
}

const RE2& goAheadRe() {
  static const RE2 re(
      R"((?i)^(soll|darf|kann) ich (jetzt |nun |gleich |so |also |direkt |damit )*)"
      R"((weitermachen|fortfahren|loslegen|anfangen|beginnen|starten|(mit )?(de[mnr]|die) nächsten? )"
      R"((schritt|punkt|teil|aufgabe)( \w+)?( fortfahren)?)\?$)"
      R"(|^(möchtest|willst) du,? dass ich (jetzt |nun |damit )*(weitermache|fortfahre|loslege|anfange)\?$)"
      R"(|^(should|shall|can|may) i (now )?(continue|proceed|go on|go ahead|start|begin)( now)?\?$)"
      R"(|^(do you want|would you like) me to (continue|proceed|go on|go ahead|start|begin)( now)?\?$)");
  return re;
}

const RE2& announcementRe() {
  // Only the first alternative is anchored with ^; "lass mich ", "let me " and the others match
  // anywhere in the sentence.
  static const RE2 re(
      R"((?i)^(ich (werde|fange|beginne|mache|erstelle|baue|schaue|sehe|lese|prüfe|starte|ändere|schreibe|teste) )"
      R"(.*\b(jetzt|nun|zuerst|gleich|als nächstes)\b|(jetzt|nun|als nächstes|zuerst|lass mich) .*\bich\b)"
      R"(|lass mich |let me |now i('ll| will) |i('ll| will) now |next,? i('ll| will) ))");
  return re;
}

const RE2& sentenceEndRe() {
  // A mark must be followed by white space, so "v1.2" is not split and a final "." with nothing
  // after it starts no new sentence.
  static const RE2 re(R"([.!?…]\s+)");
  return re;
}

// Marks around a last line that say nothing: Markdown, quotes, brackets.
constexpr std::array<std::string_view, 14> kLineMarks = {" ", "\t", "*",  "_",  "`",  "#",  ">",
                                                         "-", "\"", "“", "”", "„", "(", ")"};

// Removes one mark per call and the caller loops; marks are compared by byte size, which covers
// the multi-byte quotes.
bool dropMarkFront(std::string_view& s) {
  for (std::string_view mark : kLineMarks) {
    if (s.starts_with(mark)) {
      s.remove_prefix(mark.size());
      return true;
    }
  }
  return false;
}

bool dropMarkBack(std::string_view& s) {
  for (std::string_view mark : kLineMarks) {
    if (s.ends_with(mark)) {
      s.remove_suffix(mark.size());
      return true;
    }
  }
  return false;
}

}  // namespace

bool continuePattern(std::string_view text) { return RE2::PartialMatch(piece(text), continueRe()); }

bool goAheadQuestion(std::string_view sentence) { return RE2::PartialMatch(piece(sentence), goAheadRe()); }

bool announcement(std::string_view sentence) { return RE2::PartialMatch(piece(sentence), announcementRe()); }

std::string lastLine(std::string_view text) {
  std::string_view s = trimSpace(text);
  // Keeps only the text after the last newline, or everything when there is none.
  if (size_t nl = s.rfind('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
  while (dropMarkFront(s)) {
  }
  while (dropMarkBack(s)) {
  }
  return std::string(s);
}

std::string_view lastSentence(std::string_view text) {
  re2::StringPiece rest(text.data(), text.size());
  size_t after = 0;
  while (RE2::FindAndConsume(&rest, sentenceEndRe())) after = text.size() - rest.size();
  return text.substr(after);
}

}  // namespace varnix
