/*
 * Tests the text patterns used on replies and messages: a short request to go on, a question
 * asking leave to go on, and an announcement of a next step. It also tests helpers that pick the
 * last line or last sentence of a text. Each test runs a table of German and English texts against
 * the expected match.
 */
#include "agent/pilot_patterns.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

// One text and whether the pattern under test should match it.
struct Case {
  const char* text;
  bool match;
};

// Only a short message whose point is going on matches. weiterhin, a request to continue a named
// task, and a long list of conditions do not.
TEST(PilotPatterns, Continue) {
  const Case cases[] = {
      {"weiter", true},
      {"Weiter", true},
      {"mach weiter", true},
      {"Mach bitte weiter", true},
      {"ok, mach weiter", true},
      {"Okay. Fahr fort", true},
      {"ja, weiter so, das passt", true},
      {"geht's weiter?", true},
      {"arbeite einfach weiter", true},
      {"bitte weiter", true},
      {"continue", true},
      {"keep going", true},
      {"go on", true},
      {"proceed with step 2", true},
      {"weiter mit dem nächsten Punkt", true},
      {"weiterhin gilt: kein jQuery", false},
      {"Schreib die Tests weiter", false},
      {"weiter, aber erst noch die Doku und dann die Tests und den Rest", false},
      {"Ist das fertig?", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(continuePattern(c.text), c.match) << c.text;
}

// A match needs the question mark and must ask only leave to go on or start. A question offering
// another choice, or about another act, does not match.
TEST(PilotPatterns, GoAheadQuestion) {
  const Case cases[] = {
      {"Soll ich weitermachen?", true},
      {"soll ich jetzt weitermachen?", true},
      {"Darf ich loslegen?", true},
      {"Kann ich nun direkt anfangen?", true},
      {"Soll ich mit dem nächsten Schritt fortfahren?", true},
      {"Soll ich den nächsten Schritt machen?", true},
      {"Soll ich die nächste Aufgabe angehen?", true},
      {"Möchtest du, dass ich weitermache?", true},
      {"Willst du dass ich jetzt anfange?", true},
      {"Should I continue?", true},
      {"Shall I proceed now?", true},
      {"Do you want me to go ahead?", true},
      {"Would you like me to start?", true},
      {"Soll ich weitermachen", false},
      {"Soll ich die Datei löschen?", false},
      {"Welche Farbe möchtest du?", false},
      {"Soll ich weitermachen oder lieber testen?", false},
      {"Should I delete it?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(goAheadQuestion(c.text), c.match) << c.text;
}

// An announcement needs a marker of now or next, such as jetzt or Als Nächstes. The same sentence
// without jetzt, a present state, or a past act does not match.
TEST(PilotPatterns, Announcement) {
  const Case cases[] = {
      {"Ich werde jetzt die Tests anpassen.", true},
      {"Ich schaue mir zuerst die Konfiguration an.", true},
      {"Ich prüfe als Nächstes die Routen.", true},
      {"Jetzt passe ich die Datei an.", true},
      {"Als Nächstes schreibe ich den Test.", true},
      {"Lass mich die Datei lesen.", true},
      {"Let me check the file.", true},
      {"Now I'll run the tests.", true},
      {"I will now write the file.", true},
      {"Next, I'll fix the bug.", true},
      {"Ich werde die Tests anpassen.", false},
      {"Die Tests sind jetzt grün.", false},
      {"Fertig, alles läuft.", false},
      {"Ich habe jetzt alles erledigt.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(announcement(c.text), c.match) << c.text;
}

// Emphasis, quote marks, list dashes, brackets, heading hashes and backticks are stripped from the
// last non-empty line. A line of marks alone gives an empty string, not the line before it.
TEST(PilotPatterns, LastLineDropsTheMarksAroundIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Erst.\nDann.\n\n", "Dann."},
      {"**Soll ich weitermachen?**", "Soll ich weitermachen?"},
      {"> „Soll ich weitermachen?“", "Soll ich weitermachen?"},
      {"- (Ich werde jetzt testen.)", "Ich werde jetzt testen."},
      {"### `Titel` ##", "Titel"},
      {"  \t  ", ""},
      {"a\n-\n", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lastLine(text), want) << text;
}

// A period followed by a digit, as in 1.2, ends no sentence, while the ellipsis does. Text without
// an end is returned whole.
TEST(PilotPatterns, LastSentenceIsWhatFollowsTheLastSentenceEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"Das ist fertig. Soll ich weitermachen?", "Soll ich weitermachen?"},
      {"Erstens! Zweitens? Drittens", "Drittens"},
      {"Warte… Ich werde jetzt testen.", "Ich werde jetzt testen."},
      {"Version 1.2 ist da", "Version 1.2 ist da"},
      {"Ein Satz.", "Ein Satz."},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lastSentence(text), want) << text;
}

}  // namespace
}  // namespace varnix
