// The turn loop: ask the model, run its calls, push it on or end the turn.
#include "agent/agent_turn.h"

#include "agent/pilot_patterns.h"
#include "base/trim.h"
#include "common/mode.h"
#include "store/session_plan.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// With Auto the allowance is five times as large, so the default 400 becomes 2000 steps.
constexpr int64_t kAutoStepFactor = 5;
// empties is never reset within a turn, so three empty replies end it even when they are not
// consecutive.
constexpr int64_t kMaxEmpty = 3;
constexpr int64_t kStopRepeats = 5;

constexpr std::string_view kTooManyStepsText =
    "Das waren sehr viele Schritte hintereinander, darum eine Pause. Du kannst einfach weitermachen.";
constexpr std::string_view kEmptyRepliesText =
    "Das Modell hat mehrmals leer geantwortet. Formuliere die Aufgabe etwas anders oder probier es noch einmal.";
constexpr std::string_view kRepeatsText =
    "Die KI wiederholt immer wieder denselben Schritt und wurde angehalten. Sag ihr, was sie anders machen soll.";
constexpr std::string_view kReadingStopText =
    "Die KI hat lange nur gelesen und nichts geändert, darum habe ich sie angehalten. Sag ihr am besten, womit sie "
    "anfangen soll, oder mach einfach weiter.";
constexpr std::string_view kReadingHint =
    "Du hast sehr lange nur gelesen. Hör damit auf. War es eine Frage, beantworte sie jetzt mit dem, was du weißt. "
    "Sonst ändere jetzt die erste Stelle.";
constexpr std::string_view kReadingNotice = "Macht von selbst weiter, nach viel Lesen kommt jetzt die Arbeit";
constexpr std::string_view kCutAnswerNotice =
    "Die Antwort wurde wegen der Längengrenze abgeschnitten. Schreib „weiter“, um fortzusetzen.";

std::unexpected<Error> stopped(const Context& ctx) { return fail(ctx.err().value_or(cancelledError())); }

}  // namespace

Status Agent::Turn(const Context& ctx, const std::string& text, std::vector<std::string> pictures) {
  // The note is taken out of the history and attached to this user message only.
  const std::string note = history_.takeNote();
  if (tools) {
    // The toolbox is told the number of this turn, one more than the user requests before it.
    tools->setTurn(history_.userRequests() + 1);
    if (!tools->restricted()) tools->setExplorer(explorer);
  }

  Message user;
  user.Role = "user";
  user.Content = text;
  user.Images = std::move(pictures);
  user.Note = note;
  history_.add(std::move(user));

  TurnRun run;
  // The pilot's plan comes from the trimmed user text.
  run.autoPilot.plan = continuePattern(trimSpace(text));
  {
    std::lock_guard lock(mu_);
    // Clearing uses_ makes Uses report only this turn.
    uses_.clear();
  }
  return runTurn(ctx, run);
}

Status Agent::runTurn(const Context& ctx, TurnRun& run) {
  const int64_t allowance = Auto ? MaxSteps * kAutoStepFactor : MaxSteps;
  for (int64_t step = 0;; ++step) {
    // Every model step counts against the allowance, including empty replies.
    if (step >= allowance) return fail(std::string(kTooManyStepsText));

    ChatReply reply = ask(ctx);
    const Message& got = reply.message;
    const bool hasText = !trimSpace(got.Content).empty();

    if (reply.error) {
      // On an error, text already received is kept as an assistant message, while its tool calls
      // are dropped.
      if (hasText) {
        Message partial;
        partial.Role = "assistant";
        partial.Content = got.Content;
        partial.Thought = got.Thought;
        partial.ThoughtSec = got.ThoughtSec;
        history_.add(std::move(partial));
      }
      return fail(std::move(*reply.error));
    }
    if (!hasText && got.ToolCalls.empty()) {
      if (++run.empties >= kMaxEmpty) return fail(std::string(kEmptyRepliesText));
      continue;
    }

    Message answer;
    answer.Role = "assistant";
    answer.Content = got.Content;
    answer.Thought = got.Thought;
    answer.ThoughtSec = got.ThoughtSec;
    answer.ToolCalls = got.ToolCalls;
    // Calls are checked and repaired before the answer is stored, so the history names real tools.
    const std::vector<std::optional<Error>> noted = checkCalls(answer, reply.finish);
    history_.add(answer);
    reportContext();

    if (!answer.ToolCalls.empty()) {
      runCalls(ctx, run, answer, noted);
      if (ctx.done()) return stopped(ctx);
      if (run.stop) {
        run.stop = false;
        // A stop ends the turn unless Auto is on, plan mode is off and no reading nudge came yet.
        // Otherwise it allows one nudge per turn and starts a fresh guard.
        if (!Auto || run.autoPilot.readNudged || mode() == kModePlan) return fail(std::string(kReadingStopText));
        run.autoPilot.readNudged = true;
        run.loopGuard = guard{};
        push(run.autoPilot, kReadingHint, kReadingNotice);
      }
      // repeats counts after the first call, so five means six identical calls with the same
      // result in a row.
      if (run.repeats >= kStopRepeats) return fail(std::string(kRepeatsText));
      reportContext();
      continue;
    }

    if (ctx.done()) return stopped(ctx);
    // The plan is read from the history only when the pilot asks for it.
    const PilotSituation situation{
        .Auto = Auto,
        .mode = mode(),
        .chat = tools && tools->chatArea(),
        .plan = [this] { return lastPlan(history_.Messages()); },
    };
    const Nudge nudge = run.autoPilot.next(situation, answer.Content, reply.finish);
    if (nudge.none()) {
      // A reply cut by the length limit ends the turn with a notice, since the pilot does not
      // continue it.
      if (reply.finish == "length") sink->Notice(std::string(kCutAnswerNotice));
      return {};
    }
    // The hint goes in as an automatic user message, and the loop asks the model again.
    push(run.autoPilot, nudge.hint, nudge.notice);
  }
}

}  // namespace varnix
