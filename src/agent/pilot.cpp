/*
 * Decides, after a reply with text only, whether the application pushes the model on. saw() runs
 * after each tool call and records refusals and plan use, and it resets the nudge count on a
 * successful changing tool. next() then works through its checks in a fixed order: automatic mode
 * and the push limit, plan mode, a cut-off reply, refusal or chat, a closing question, open plan
 * steps, and finally an announcement. The caller must call pushed() after sending a hint it got;
 * otherwise no limit ever advances.
 */
#include "agent/pilot.h"

#include <algorithm>

#include "agent/pilot_patterns.h"
#include "common/mode.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

// Per-kind caps on `nudges`, the hints since the last progress: four for cut-off replies and two
// for open plan steps.
constexpr int64_t kLengthNudges = 4;
constexpr int64_t kPlanNudges = 2;
// The hint lists at most eight open steps, while the notice always gives the full count.
constexpr size_t kShownSteps = 8;

constexpr std::string_view kLengthHint =
    "Deine Antwort wurde wegen der Längengrenze abgeschnitten. Mach genau dort weiter, ohne etwas zu wiederholen. "
    "Große Dateien in mehreren kleinen Schritten schreiben.";
constexpr std::string_view kLengthNotice = "Macht von selbst weiter, die Antwort war zu lang für ein Stück";
constexpr std::string_view kPlanHintHead = "Auf deiner Liste ist noch offen: ";
constexpr std::string_view kPlanHintTail =
    ". Arbeite jetzt weiter, der Nutzer muss nicht „weiter“ schreiben. Schon Erledigtes setzt du mit update_plan "
    "auf fertig. Was gelöscht, veröffentlicht oder bezahlt würde und nicht ausdrücklich bestellt ist, lässt du aus. "
    "Brauchst du wirklich eine Entscheidung, stell genau eine Frage.";
constexpr std::string_view kAnnouncedHint =
    "Du hast angekündigt, was du tust, aber kein Werkzeug aufgerufen. Tu es jetzt. Ist schon alles fertig, sag das "
    "in einem Satz.";
constexpr std::string_view kAnnouncedNotice = "Macht von selbst weiter";

// Any status other than "fertig" counts as open, including empty or unknown ones.
std::vector<std::string> openSteps(const std::vector<PlanItem>& plan) {
  std::vector<std::string> open;
  for (const PlanItem& item : plan) {
    if (item.Status != "fertig") open.push_back(item.Text);
  }
  return open;
}

Nudge planNudge(const std::vector<std::string>& open) {
  std::string hint(kPlanHintHead);
  const size_t shown = std::min(open.size(), kShownSteps);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) hint += "; ";
    hint += open[i];
  }
  hint += kPlanHintTail;
  // One open step reads "noch 1 Schritt offen", and three read "noch 3 Schritte offen".
  std::string notice = open.size() == 1 ? std::string("Macht von selbst weiter, noch 1 Schritt offen")
                                        : "Macht von selbst weiter, noch " + std::to_string(open.size()) +
                                              " Schritte offen";
  return {std::move(hint), std::move(notice)};
}

}  // namespace

void pilot::saw(std::string_view name, const ToolResult& result) {
  // A refusal is recorded even when the refused call was update_plan, because this branch is
  // tested first.
  if (result.Outcome == ToolOutcome::Refused) {
    refused = true;
  } else if (name == "update_plan") {
    plan = true;
  } else if (!result.failed() && changingTools().contains(std::string(name))) {
    nudges = 0;
  }
}

Nudge pilot::next(const PilotSituation& agent, std::string_view content, std::string_view finish) {
  // `pushes` is never reset here, so the cap of 60 holds for the whole turn.
  if (!agent.Auto || pushes >= kMaxPushes) return {};
  if (agent.mode == kModePlan) return {};
  // A reply cut off at the length limit is continued even after a refusal or in chat, because
  // those checks come later.
  if (finish == "length") {
    if (nudges < kLengthNudges) return {std::string(kLengthHint), std::string(kLengthNotice)};
    return {};
  }
  if (refused || agent.chat) return {};

  const std::string line = lastLine(content);
  const std::string_view sentence = lastSentence(line);
  // A go-ahead question counts only when the entire reply holds exactly one '?', so a reply that
  // also asks something else ends the turn.
  const bool goAhead = goAheadQuestion(sentence) && std::count(content.begin(), content.end(), '?') == 1;
  // Any other closing question is left to the user and ends the turn.
  if (sentence.ends_with('?') && !goAhead) return {};

  std::vector<std::string> open;
  // The plan callback is called only when the plan flag is set and a callback exists.
  if (plan && agent.plan) open = openSteps(agent.plan());
  if (!open.empty()) {
    const auto count = static_cast<int64_t>(open.size());
    // Fewer open steps than at the last look counts as progress: 5 and then 4 resets `nudges`,
    // allowing two more plan hints.
    if (lastOpen > 0 && count < lastOpen) nudges = 0;
    lastOpen = count;
    if (nudges >= kPlanNudges) return {};
    return planNudge(open);
  }
  // An announcement earns a hint only when no hint has gone out since the last progress, so it
  // fires at most once in a row.
  if (nudges == 0 && !goAhead && (sentence.ends_with(':') || announcement(sentence))) {
    return {std::string(kAnnouncedHint), std::string(kAnnouncedNotice)};
  }
  return {};
}

void pilot::pushed() {
  ++pushes;
  ++nudges;
}

}  // namespace varnix
