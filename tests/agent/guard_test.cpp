/*
 * Exercises fileKey, which turns a call's path arguments into a normalised key, and guard, which
 * is fed every tool call through after() and every model step through step(). after() counts
 * failures in a row and how often each numbered line of a file was read, returning a hint or an
 * empty string. A successful change drops reads and ends the reading streak that step() counts
 * towards hints and a stop. The tests read the counters fails, reads, changed and streak directly.
 */
#include "agent/guard.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

// A read_file result numbering `count` lines from `first` on.
std::string numbered(int first, int count) {
  // Pads each number to five characters before the tab, like read_file output: four spaces before
  // 9, three before 10.
  std::string out;
  for (int n = first; n < first + count; ++n) {
    out += std::string(n < 10 ? "    " : "   ") + std::to_string(n) + "\tZeile " + std::to_string(n) + "\n";
  }
  return out;
}

// The key is found case-insensitively in path, else in from when path is empty. It is lowercased,
// also beyond ASCII, backslashes become slashes, and one leading ./ is dropped. Anything that is
// not a JSON object gives an empty key.
TEST(Guard, FileKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"src\\App.TSX"})", "src/app.tsx"},
      {R"({"PATH":"./a.txt"})", "a.txt"},
      {R"({"path":"././a.txt"})", "./a.txt"},
      {R"({"path":"","from":"Alt.txt","to":"neu.txt"})", "alt.txt"},
      {R"({"from":"ÄRGER.md"})", "ärger.md"},
      {R"({"command":"ls"})", ""},
      {R"(["a.txt"])", ""},
      {"kein json", ""},
  };
  for (const auto& [args, key] : cases) EXPECT_EQ(fileKey(args), key) << args;
}

// Each failed call raises fails by one, but only the fourth and eighth failures in a row return
// the hint, so the ninth is silent.
TEST(Guard, FailuresInARowGetHintsAtFourAndEight) {
  guard g;
  for (int i = 1; i <= 9; ++i) {
    const std::string hint = g.after("read_file", R"({"path":"x"})", "FEHLER: nicht da", true);
    EXPECT_EQ(g.fails, i);
    if (i == 4 || i == 8) {
      EXPECT_EQ(hint, "\n\n(Hinweis der App: " + std::to_string(i) +
                          " Fehlschläge hintereinander. Wiederhol das nicht noch einmal. Lies die Fehlermeldung "
                          "genau, such die Ursache und nimm einen anderen Weg. Kommst du nicht weiter, erklär dem "
                          "Nutzer kurz, woran es hängt.)");
    } else {
      EXPECT_EQ(hint, "") << i;
    }
  }
  g.after("list_dir", "{}", "a.txt", false);
  EXPECT_EQ(g.fails, 0) << "a success ends the series";
}

// The hint comes on the third identical read and names the normalised key src/main.go rather than
// the path as given. A fourth read hints again, now saying 4-mal.
TEST(Guard, RereadingTheSameLinesThreeTimesGetsAHint) {
  guard g;
  const std::string args = R"({"path":"./Src/Main.go"})";
  EXPECT_EQ(g.after("read_file", args, numbered(1, 10), false), "");
  EXPECT_EQ(g.after("read_file", args, numbered(1, 10), false), "");
  EXPECT_EQ(g.after("read_file", args, numbered(1, 10), false),
            "\n\n(Hinweis der App: Diesen Teil von src/main.go hast du in diesem Auftrag schon 3-mal gelesen, er ist "
            "unverändert. Lies ihn nicht wieder. Nimm dir jetzt einen einzigen kleinen Schritt vor und ändere genau "
            "diese Stelle mit edit_file, solange du sie vor dir hast.)");
  EXPECT_NE(g.after("read_file", args, numbered(1, 10), false).find("4-mal"), std::string::npos);
}

TEST(Guard, ReadCountsAverageOverTheLinesShown) {
  guard g;
  const std::string args = R"({"path":"a.txt"})";
  g.after("read_file", args, numbered(1, 10), false);
  g.after("read_file", args, numbered(1, 10), false);
  // Lines 1-10 a third time and 11-20 a first time: 40 reads over 20 lines.
  EXPECT_EQ(g.after("read_file", args, numbered(1, 20), false), "");
  EXPECT_NE(g.after("read_file", args, numbered(1, 20), false).find("3-mal"), std::string::npos)
      << "(4 × 10 + 2 × 10) ÷ 20 = 3";
}

TEST(Guard, OnlyNumberedLinesCount) {
  guard g;
  const std::string args = R"({"path":"a.txt"})";
  const std::string result = "a.txt (3 Zeilen)\n  1\teins\nx 2\tzwei\n3 drei\n  12\t34\tdoppelt\n";
  for (int i = 0; i < 2; ++i) g.after("read_file", args, result, false);
  EXPECT_NE(g.after("read_file", args, result, false).find("3-mal"), std::string::npos);
  // reads maps each file key to line number and times read, so three identical reads leave 3 on
  // both lines.
  EXPECT_EQ(g.reads["a.txt"], (std::map<int64_t, int64_t>{{1, 3}, {12, 3}}));
  EXPECT_EQ(g.after("read_file", args, "Die Datei ist leer.", false), "") << "no numbered line, no hint";
}

// edit_file on A.TXT forgets the reads of a.txt because both give the key a.txt. b.txt keeps its
// two reads, so its third read hints.
TEST(Guard, ChangesForgetReads) {
  guard g;
  const std::string a = R"({"path":"a.txt"})";
  const std::string b = R"({"path":"b.txt"})";
  for (int i = 0; i < 2; ++i) {
    g.after("read_file", a, numbered(1, 5), false);
    g.after("read_file", b, numbered(1, 5), false);
  }
  g.after("edit_file", R"({"path":"A.TXT"})", "geändert", false);
  EXPECT_TRUE(g.changed);
  EXPECT_EQ(g.after("read_file", a, numbered(1, 5), false), "") << "the file changed since";
  EXPECT_NE(g.after("read_file", b, numbered(1, 5), false), "");

  g.after("write_file", b, "FEHLER: nein", true);
  EXPECT_NE(g.after("read_file", b, numbered(1, 5), false), "") << "a failed change changes nothing";

  g.after("run_command", R"({"command":"make"})", "Exit-Code: 0\n", false);
  EXPECT_TRUE(g.reads.empty()) << "a command may have changed any file";
}

// The streak hint comes at steps 14, 24, 34 and 44, with the step count in its text. In plan mode
// it asks for the plan instead of a change. Step 45 and every step after it return stop.
TEST(Guard, ReadingStreaks) {
  for (bool planMode : {false, true}) {
    SCOPED_TRACE(planMode ? "plan" : "normal");
    guard g;
    for (int step = 1; step <= 45; ++step) {
      const StepCheck check = g.step(planMode);
      EXPECT_EQ(check.stop, step == 45) << step;
      if (step == 14 || step == 24 || step == 34 || step == 44) {
        const std::string want =
            planMode ? "\n\n(Hinweis der App: Du liest seit " + std::to_string(step) +
                           " Schritten. Schreib jetzt den Plan mit dem, was du weißt.)"
                     : "\n\n(Hinweis der App: Du liest seit " + std::to_string(step) +
                           " Schritten, ohne etwas zu ändern. Du musst nicht alles kennen. Wenn etwas zu bauen ist: "
                           "Fang jetzt mit dem ersten kleinen Teil an, am besten in einer neuen Datei, und lies nur "
                           "noch, was du dafür brauchst. Bei einer Frage: Antworte jetzt.)";
        EXPECT_EQ(check.hint, want);
      } else {
        EXPECT_EQ(check.hint, "") << step;
      }
    }
    EXPECT_TRUE(g.step(planMode).stop) << "past 45 the stop stays";
  }
}

// After 13 steps a successful write_file sets changed. The next step() clears it and puts the
// streak at 0 without a hint, although that step would have been the 14th.
TEST(Guard, ASuccessfulChangeEndsTheStreak) {
  guard g;
  for (int i = 0; i < 13; ++i) g.step(false);
  g.after("write_file", R"({"path":"a.txt"})", "geschrieben", false);
  const StepCheck check = g.step(false);
  EXPECT_EQ(check.hint, "");
  EXPECT_FALSE(g.changed);
  EXPECT_EQ(g.streak, 0);
  EXPECT_EQ(g.step(false).hint, "") << "the count starts again at 1";
  EXPECT_EQ(g.streak, 1);
}

}  // namespace
}  // namespace varnix
