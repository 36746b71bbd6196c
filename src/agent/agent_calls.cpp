// The tool calls of one reply: checked and repaired, run one after the
// other, their results watched by the repetition count, pilot and guard.
#include "agent/agent_turn.h"
#include "base/quote.h"
#include "common/mode.h"
#include "model/fix_args.h"
#include "model/tool_name.h"
#include "store/session_call_summary.h"
#include "catalog/catalog.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// repeats counts matches after the first call, so with 2 the hint is added from the third
// identical call in a row.
constexpr int64_t kRepeatHintFrom = 2;
// The guard's failure count is compared with ==, so the notice comes once when it reaches eight,
// not on every later failure.
constexpr int64_t kFailuresNotified = 8;

constexpr std::string_view kIncompleteCallText =
    "Dein Werkzeug-Aufruf war unvollständig und wurde nicht ausgeführt. Bitte vollständig wiederholen";
constexpr std::string_view kCutCallText =
    "Der Aufruf wurde wegen der Längengrenze abgeschnitten und nicht ausgeführt. Teile die Arbeit in kleinere "
    "Schritte, z. B. die Datei kurz anlegen und dann mit edit_file ergänzen";
constexpr std::string_view kRepeatHint =
    "\n\n(Hinweis der App: Dieser Aufruf kam jetzt mehrmals hintereinander mit demselben Ergebnis. Geh anders vor "
    "oder frag den Nutzer.)";
constexpr std::string_view kFailuresNotice =
    "Die KI ist an derselben Stelle achtmal hintereinander gescheitert. Schau am besten kurz hin oder gib ihr einen "
    "Tipp.";

Message toolMessage(const std::string& callID, std::string content, bool failed = false,
                    std::vector<std::string> pictures = {}) {
  Message m;
  m.Role = "tool";
  m.ToolCallID = callID;
  m.Content = std::move(content);
  m.Images = std::move(pictures);
  m.Failed = failed;
  return m;
}

// The NUL separators keep name, arguments and result apart, so ("ab","c") and ("a","bc") give
// different keys.
std::string repetitionKey(const ToolCall& call, std::string_view result) {
  std::string key;
  key.reserve(call.Function.Name.size() + call.Function.Arguments.size() + result.size() + 2);
  key.append(call.Function.Name).append(1, '\0').append(call.Function.Arguments).append(1, '\0').append(result);
  return key;
}

}  // namespace

// Returns one entry per call, and an empty entry means the call may run. Names and arguments are
// repaired in place, so the stored reply carries the repaired form.
std::vector<std::optional<Error>> Agent::checkCalls(Message& reply, std::string_view finish) const {
  std::vector<std::optional<Error>> noted(reply.ToolCalls.size());
  for (size_t i = 0; i < reply.ToolCalls.size(); ++i) {
    FunctionCall& fn = reply.ToolCalls[i].Function;
    if (fn.Name == kIncompleteCallName) {
      // The stored history must name a real tool.
      fn.Name = "list_dir";
      noted[i] = Error(std::string(kIncompleteCallText));
    } else {
      // Arguments are fixed by the toolbox when there is one and by fixArgs otherwise. Without a
      // toolbox every call gets an error, even when its arguments could be fixed.
      fn.Name = toolName(fn.Name);
      FixedArgs fixed = tools ? tools->fix(fn.Name, fn.Arguments) : fixArgs(fn.Name, fn.Arguments);
      fn.Arguments = std::move(fixed.Arguments);
      if (fixed.Failure) {
        noted[i] = std::move(fixed.Failure);
      } else if (!tools) {
        noted[i] = Error("Werkzeug " + quoteText(fn.Name) + " gibt es hier nicht");
      }
    }
    // With finish "length" the last call was cut short. Its note replaces any earlier one.
    if (finish == "length" && i + 1 == reply.ToolCalls.size()) noted[i] = Error(std::string(kCutCallText));
  }
  return noted;
}

ToolResult Agent::runCall(const Context& ctx, const ToolCall& call, const std::optional<Error>& noted,
                          const std::string& id) {
  // A noted call is not run, and its error text becomes the failed result. Every call gets a note
  // when there is no toolbox, so tools is only used when it exists.
  if (noted) {
    ToolResult out;
    out.Outcome = ToolOutcome::Failed;
    out.Text = noted->text();
    return out;
  }
  std::shared_ptr<Sink> out = sink;
  // The callback holds its own copy of the sink pointer. Live output goes to the sink that was
  // current when the call started, tagged with the window id.
  tools->Live = [out, id](const std::string& text) { out->ToolOutput(id, text); };
  return tools->Run(ctx, call.Function.Name, call.Function.Arguments);
}

void Agent::runCalls(const Context& ctx, TurnRun& run, const Message& reply,
                     const std::vector<std::optional<Error>>& noted) {
  // runTurn calls this only when the reply has calls, so last is at least 0.
  const size_t last = reply.ToolCalls.size() - 1;
  for (size_t i = 0; i <= last; ++i) {
    const ToolCall& call = reply.ToolCalls[i];
    const std::string& name = call.Function.Name;
    const std::string& args = call.Function.Arguments;
    // After a stop, each remaining call still gets a tool message. Every call id in the history
    // then has an answer.
    if (ctx.done()) {
      history_.add(toolMessage(call.ID, std::string(kUserStoppedText)));
      continue;
    }

    // calls_ is never reset, so ids keep counting across turns: t1, t2, and so on.
    const std::string id = "t" + std::to_string(++calls_);
    sink->ToolStart(id, name, toolLabel(name), summarize(args), args);
    ToolResult done = runCall(ctx, call, noted[i], id);
    const std::string raw = modelText(done);
    std::string result = raw;

    // The key uses the raw result, before any hints are added. TurnRun lives for the whole turn,
    // so repeats can carry across model steps.
    std::string key = repetitionKey(call, raw);
    if (run.hasKey && key == run.lastKey) {
      ++run.repeats;
    } else {
      run.repeats = 0;
      run.lastKey = std::move(key);
      run.hasKey = true;
    }
    if (run.repeats >= kRepeatHintFrom) result += kRepeatHint;

    const bool failed = done.failed();
    {
      std::lock_guard lock(mu_);
      uses_.push_back({name, args, failed});
    }
    run.autoPilot.saw(name, done);
    // The loop guard may add a hint to the result text.
    result += run.loopGuard.after(name, args, raw, failed);
    if (failed && run.loopGuard.fails == kFailuresNotified) sink->Notice(std::string(kFailuresNotice));
    // The guard's step check runs once per reply, after its last call. Its stop flag is read by
    // runTurn.
    if (i == last) {
      StepCheck check = run.loopGuard.step(mode() == kModePlan);
      result += check.hint;
      run.stop = check.stop;
    }

    // ToolEnd sees the pictures before they are moved into the history message.
    sink->ToolEnd(id, result, failed, done.Pictures);
    history_.add(toolMessage(call.ID, std::move(result), failed, std::move(done.Pictures)));
  }
}

}  // namespace varnix
