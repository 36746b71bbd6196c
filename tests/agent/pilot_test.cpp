/*
 * Tests pilot, which decides after each model reply whether to push the model on with a hint,
 * shown to the user as a notice. next() weighs the situation, the reply text and its finish
 * reason. It checks these against the pilot's counters of pushes and nudges, the open step count
 * at the last push, and the flags for a plan in use and a refusal. saw() updates that state from
 * tool results, and pushed() counts a push.
 */
#include "agent/pilot.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

const std::string kAnnounced =
    "Du hast angekündigt, was du tust, aber kein Werkzeug aufgerufen. Tu es jetzt. Ist schon alles fertig, sag das in "
    "einem Satz.";
const std::string kLength =
    "Deine Antwort wurde wegen der Längengrenze abgeschnitten. Mach genau dort weiter, ohne etwas zu wiederholen. "
    "Große Dateien in mehreren kleinen Schritten schreiben.";

// s.plan is a callback, and this one returns the captured list on every call.
PilotSituation situation(bool automatic, std::string mode, bool chat, std::vector<PlanItem> plan = {}) {
  PilotSituation s;
  s.Auto = automatic;
  s.mode = std::move(mode);
  s.chat = chat;
  s.plan = [plan] { return plan; };
  return s;
}

// A coding agent: auto on, mode auto, outside the chat area.
PilotSituation coding(std::vector<PlanItem> plan = {}) { return situation(true, "auto", false, std::move(plan)); }

pilot make(int64_t pushes, int64_t nudges, int64_t lastOpen, bool plan, bool refused) {
  pilot p;
  p.pushes = pushes;
  p.nudges = nudges;
  p.lastOpen = lastOpen;
  p.plan = plan;
  p.refused = refused;
  return p;
}

const pilot kFresh;

// Done items are marked fertig. Of the open ones, the first is aktiv and the rest offen.
std::vector<PlanItem> openPlan(int open, int done = 0) {
  std::vector<PlanItem> out;
  for (int i = 0; i < done; ++i) out.push_back({"Erledigt " + std::to_string(i), "fertig"});
  for (int i = 0; i < open; ++i) out.push_back({"Schritt " + std::to_string(i + 1), i == 0 ? "aktiv" : "offen"});
  return out;
}

// An announcement or trailing colon is pushed only while nudges is 0. Nothing is pushed with auto
// off, in plan mode, in the chat area, or at 60 pushes. A refusal stops announcement pushes but
// not pushes for a reply cut by length, which still come at 3 nudges and stop at 4.
TEST(Pilot, WhichRepliesArePushedOn) {
  struct Case {
    const char* name;
    PilotSituation agent;
    pilot state;
    std::string content;
    std::string finish;
    std::string hint;
    std::string notice;
  } cases[] = {
      {"announcement", coding(), kFresh, "Gut.\nIch werde jetzt die Tests anpassen.", "stop", kAnnounced,
       "Macht von selbst weiter"},
      {"colon at the end", coding(), kFresh, "Ich ändere die Datei so:", "stop", kAnnounced, "Macht von selbst weiter"},
      {"announcement after a nudge", coding(), make(0, 1, 0, false, false), "Ich werde jetzt die Tests anpassen.", "stop", "", ""},
      {"plain answer", coding(), kFresh, "Die Funktion steht in a.go.", "stop", "", ""},
      {"real question", coding(), kFresh, "Welche Farbe möchtest du?", "stop", "", ""},
      {"go-ahead without plan", coding(), kFresh, "Soll ich weitermachen?", "stop", "", ""},
      {"auto off", situation(false, "auto", false), kFresh, "Ich werde jetzt testen.", "stop", "", ""},
      {"plan mode", situation(true, "plan", false), kFresh, "Ich werde jetzt testen.", "length", "", ""},
      {"chat area", situation(true, "fragen", true), kFresh, "Ich werde jetzt testen.", "stop", "", ""},
      {"refused", coding(), make(0, 0, 0, false, true), "Ich werde jetzt testen.", "stop", "", ""},
      {"sixty pushes", coding(), make(60, 0, 0, false, false), "Ich werde jetzt testen.", "length", "", ""},
      {"cut reply", coding(), make(0, 3, 0, false, false), "Die Datei beginnt mit", "length", kLength,
       "Macht von selbst weiter, die Antwort war zu lang für ein Stück"},
      {"cut reply, fourth nudge", coding(), make(0, 4, 0, false, false), "Die Datei beginnt mit", "length", "", ""},
      {"cut reply after a refusal", coding(), make(0, 0, 0, false, true), "x", "length", kLength,
       "Macht von selbst weiter, die Antwort war zu lang für ein Stück"},
      {"plan not followed", coding(openPlan(2)), kFresh, "Soll ich weitermachen?", "stop", "", ""},
      {"one open step", coding(openPlan(1, 2)), make(0, 0, 0, true, false), "Soll ich weitermachen?", "stop",
       "Auf deiner Liste ist noch offen: Schritt 1. Arbeite jetzt weiter, der Nutzer muss nicht „weiter“ schreiben. "
       "Schon Erledigtes setzt du mit update_plan auf fertig. Was gelöscht, veröffentlicht oder bezahlt würde und "
       "nicht ausdrücklich bestellt ist, lässt du aus. Brauchst du wirklich eine Entscheidung, stell genau eine Frage.",
       "Macht von selbst weiter, noch 1 Schritt offen"},
      {"go-ahead with a second question", coding(openPlan(3)), make(0, 0, 0, true, false),
       "Passt das so? Soll ich weitermachen?", "stop", "", ""},
      {"real question with a plan", coding(openPlan(3)), make(0, 0, 0, true, false), "Welche Farbe möchtest du?", "stop", "", ""},
      {"plan twice in a row", coding(openPlan(3)), make(0, 2, 3, true, false), "Weiter geht's.",
       "stop", "", ""},
      {"plan advanced", coding(openPlan(2)), make(0, 2, 3, true, false), "Weiter geht's.", "stop",
       "Auf deiner Liste ist noch offen: Schritt 1; Schritt 2. Arbeite jetzt weiter, der Nutzer muss nicht „weiter“ "
       "schreiben. Schon Erledigtes setzt du mit update_plan auf fertig. Was gelöscht, veröffentlicht oder bezahlt "
       "würde und nicht ausdrücklich bestellt ist, lässt du aus. Brauchst du wirklich eine Entscheidung, stell genau "
       "eine Frage.",
       "Macht von selbst weiter, noch 2 Schritte offen"},
      {"plan all done", coding(openPlan(0, 3)), make(0, 0, 0, true, false), "Alles erledigt.", "stop", "", ""},
      {"plan all done, announcement", coding(openPlan(0, 3)), make(0, 0, 0, true, false), "Ich teste jetzt noch.", "stop",
       kAnnounced, "Macht von selbst weiter"},
  };
  // The plan push needs plan set and open steps, lists them joined by semicolons, and skips a
  // reply holding a real question. After two nudges it is not repeated while the open count equals
  // lastOpen, 3 here, but it is once the count drops to 2.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Nudge got = c.state.next(c.agent, c.content, c.finish);
    EXPECT_EQ(got.hint, c.hint);
    EXPECT_EQ(got.notice, c.notice);
  }
}

// With ten open steps the hint names Schritt 1 to 8, the notice counts all ten, and lastOpen
// records 10 for the next comparison.
TEST(Pilot, ThePlanHintNamesAtMostEightSteps) {
  pilot p;
  p.plan = true;
  const Nudge got = p.next(coding(openPlan(10)), "Weiter geht's.", "stop");
  EXPECT_NE(got.hint.find("Schritt 8. Arbeite"), std::string::npos) << got.hint;
  EXPECT_EQ(got.hint.find("Schritt 9"), std::string::npos);
  EXPECT_EQ(got.notice, "Macht von selbst weiter, noch 10 Schritte offen");
  EXPECT_EQ(p.lastOpen, 10);
}

// Only a successful change resets nudges: reads, failed writes and a command with ExitFailed leave
// it at 3. refused follows the Refused outcome, not the wording of the text.
TEST(Pilot, WhatTheToolCallsTellIt) {
  pilot p;
  p.nudges = 3;
  const auto result = [](ToolOutcome outcome, std::string text, bool exitFailed = false) {
    ToolResult r;
    r.Outcome = outcome;
    r.Text = std::move(text);
    r.ExitFailed = exitFailed;
    return r;
  };
  p.saw("read_file", result(ToolOutcome::Done, "x"));
  EXPECT_EQ(p.nudges, 3) << "reading is no progress";
  p.saw("write_file", result(ToolOutcome::Failed, "kaputt"));
  EXPECT_EQ(p.nudges, 3) << "a failed change is no progress";
  p.saw("run_command", result(ToolOutcome::Done, "Exit-Code: 1\nkaputt", true));
  EXPECT_EQ(p.nudges, 3) << "a failed command is no progress";
  p.saw("edit_file", result(ToolOutcome::Done, "ok"));
  EXPECT_EQ(p.nudges, 0);
  p.saw("update_plan", result(ToolOutcome::Done, "Aufgabenliste wird angezeigt."));
  EXPECT_TRUE(p.plan);
  p.saw("write_file", result(ToolOutcome::Failed, "Der Nutzer hat abgelehnt, sagt der Text nur"));
  EXPECT_FALSE(p.refused) << "a failure that merely reads like a refusal is none";
  p.saw("write_file", result(ToolOutcome::Refused, "Der Nutzer hat abgelehnt."));
  EXPECT_TRUE(p.refused);
}

// Each pushed() raises both pushes and nudges, so after 60 even a reply cut by length gets no
// push.
TEST(Pilot, PushesCountTowardsTheTurnsLimit) {
  pilot p;
  for (int i = 0; i < 60; ++i) p.pushed();
  EXPECT_EQ(p.pushes, 60);
  EXPECT_EQ(p.nudges, 60);
  EXPECT_TRUE(p.next(coding(), "x", "length").none());
}

}  // namespace
}  // namespace varnix
