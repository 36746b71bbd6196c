/*
 * Runs one `varnix exec` turn. runExec reports bad usage or prints the help, puts a one-off server
 * and model into the environment, and hands over to ExecRun. ExecRun builds the output, the stdin
 * reader, the permission answerer, the shell and the app, then opens or creates a session, sends
 * the text and blocks until that session's "done" event. The shell's event callback queues "perm"
 * payloads for the answerer and passes "done" to TurnEnd, which wakes the main thread. Ctrl-C is
 * handled on the watch's thread, and `mu_` orders it against the send.
 */
#include "shell/terminal/exec_run.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/bridge.h"
#include "base/log.h"
#include "common/service_settings.h"
#include "shell/terminal/exec_options.h"
#include "shell/terminal/human_output.h"
#include "shell/terminal/interrupt.h"
#include "shell/terminal/line_input.h"
#include "shell/terminal/perm_answerer.h"
#include "shell/terminal/setup_advice.h"
#include "shell/terminal/terminal_shell.h"

namespace varnix {

namespace {

// Returned by runExec; 130 follows the shell convention of 128 plus the number of SIGINT, 2.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

// The "done" event of the one session this run sends to.
class TurnEnd {
 public:
  // turn calls this before Send, so a "done" that arrives right after the send is already
  // recognized; until then offer rejects every "done".
  void expect(const std::string& sid) {
    std::lock_guard lock(mu_);
    sid_ = sid;
  }
  // True when the event is that "done"; it is kept for `wait`.
  bool offer(const std::string& name, const nlohmann::ordered_json& payload) {
    // Every other event, and a "done" whose payload is no object, is left to the caller.
    if (name != "done" || !payload.is_object()) return false;
    {
      std::lock_guard lock(mu_);
      // Also rejects a "done" of another session, and any "done" that comes before expect.
      if (sid_.empty() || payload.value("sid", "") != sid_) return false;
      // A later matching "done" would replace this one.
      done_ = payload;
    }
    cv_.notify_all();
    return true;
  }
  nlohmann::ordered_json wait() {
    std::unique_lock lock(mu_);
    // Waits without a timeout; the predicate also covers a "done" that was stored before wait
    // began.
    cv_.wait(lock, [&] { return done_.has_value(); });
    return *done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string sid_;
  std::optional<nlohmann::ordered_json> done_;
};

// A variable that is set but empty counts as not given.
bool fromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Owns every part of one run; run is called once and returns the exit code.
class ExecRun {
 public:
  ExecRun(ExecOptions options, std::vector<std::string> args) : o_(std::move(options)), args_(std::move(args)) {}

  int run() {
    // `--json` selects the JSON form; the readable form dims standard error only when dimOnStderr
    // agrees.
    if (o_.json) output_ = std::make_unique<JsonEventOutput>(stdout, stderr);
    else output_ = std::make_unique<HumanEventOutput>(stdout, stderr, dimOnStderr());
    input_ = std::make_unique<LineInput>(STDIN_FILENO);
    // Questions can be asked only if stdin is a terminal, and automatic answers are reported only
    // in the readable form. Each answer goes back through the "Answer" bridge call; a failure is
    // only logged, and the turn goes on.
    answerer_ = std::make_unique<PermAnswerer>(
        o_.allow, ::isatty(STDIN_FILENO) == 1, !o_.json, *output_, *input_,
        [this](const std::string& id, const std::string& how, const std::string& hint) {
          if (auto sent = callBridge(*app_, "Answer", json::array({id, how, hint})); !sent) {
            logError(LogLevel::Warn, "Antwort weitergeben", sent.error());
          }
        });
    // "perm" payloads go to the answerer's queue; the callback returns false only for the awaited
    // "done" of this run's session.
    shell_ = std::make_shared<TerminalShell>(o_.folder, *output_, [this](const std::string& name, const auto& payload) {
      if (name == "perm") answerer_->push(payload);
      return !end_.offer(name, payload);
    });
    app_ = NewApp();
    watch_ = std::make_unique<InterruptWatch>([this](int count) { interrupted(count); });
    // From here on the turn runs on this thread, while Ctrl-C callbacks run on the watch's thread.
    app_->startup(shell_);
    const int code = turn();
    // Runs after every return of turn, including the failed ones.
    finish();
    return code;
  }

 private:
  int turn() {
    // A new session takes the active profile; a continued one may have its own.
    if (o_.session.empty()) {
      if (auto advice = unsetAdvice(callBridge(*app_, "GetState", json::array()))) return failed(*advice);
    }
    // For `--session` this happens before the state check that follows, because the continued
    // session may bring its own profile.
    auto sid = openSession();
    if (!sid) return failed(sid.error().text());
    if (!o_.session.empty()) {
      if (auto advice = unsetAdvice(callBridge(*app_, "GetState", json::array()))) return failed(*advice);
    }
    if (!o_.mode.empty()) {
      // A failed mode change ends the run with exit code 1, before anything is sent.
      if (auto mode = callBridge(*app_, "SetMode", json::array({*sid, o_.mode})); !mode) {
        return failed(mode.error().text());
      }
    }
    end_.expect(*sid);
    {
      // Holding `mu_` here means interrupted sees either the state before the send, when this
      // check stops the run, or the state after it, with `sent_` set, so it can ask for a stop.
      std::lock_guard lock(mu_);
      if (interrupted_) {
        output_->say("Abgebrochen.\n");
        return kExitStopped;
      }
      auto sent = callBridge(*app_, "Send", json::array({*sid, o_.text}));
      if (!sent) return failed(sent.error().text());
      sent_ = *sid;
    }
    const nlohmann::ordered_json done = end_.wait();
    answerer_->close();
    output_->finish();
    // Checked in this order: canceled gives 130, then a non-empty error gives 1, else 0.
    if (done.value("canceled", false)) {
      output_->say("Gestoppt.\n");
      return kExitStopped;
    }
    if (const std::string error = done.value("error", ""); !error.empty()) return failed(error);
    return kExitDone;
  }

  Result<std::string> openSession() {
    // `--session` opens that id; otherwise `--chat` creates a chat and anything else calls
    // "PickFolder"; these two get no arguments.
    const char* method = !o_.session.empty() ? "OpenSession" : o_.chat ? "NewChat" : "PickFolder";
    const json args = o_.session.empty() ? json::array() : json::array({o_.session});
    auto state = callBridge(*app_, method, args);
    if (!state) return fail(state.error());
    // A reply without a non-empty "sessionId" counts as failure.
    const std::string sid = state->value("sessionId", "");
    if (sid.empty()) return fail("Die Sitzung ließ sich nicht öffnen.");
    return sid;
  }

  // Without a server to talk to, every try would only wait: what to do instead.
  std::optional<std::string> unsetAdvice(const Result<nlohmann::ordered_json>& state) {
    // When GetState or GetSettings fails, no advice is given and the run goes on as usual.
    if (!state) return std::nullopt;
    auto settings = callBridge(*app_, "GetSettings", json::array());
    if (!settings) return std::nullopt;
    const bool serverGiven = fromEnvironment("VARNIX_BASE_URL");
    const bool keyGiven = fromEnvironment("VARNIX_API_KEY");
    if (!needsSetup(json(*settings), state->value("profile", ""), serverGiven, keyGiven)) return std::nullopt;
    auto found = callBridge(*app_, "LocalServers", json::array());
    // A failed LocalServers call passes null, which setupAdvice handles as no server found.
    return setupAdvice(found ? json(*found) : json(), args_, serviceSettings().localPorts);
  }

  // Closing the answerer first means no question stays open; finish then ends any open output line
  // before the message.
  int failed(const std::string& text) {
    answerer_->close();
    output_->finish();
    output_->say("Fehler: " + text + "\n");
    return kExitFailed;
  }

  void interrupted(int count) {
    // A second Ctrl-C shuts the app down and ends at once; std::_Exit skips destructors and does
    // not flush stdio, hence the explicit flush.
    if (count >= 2) {
      // Background processes live in groups of their own; Ctrl-C never reached them.
      output_->say("\nSofort beendet.\n");
      app_->shutdown();
      std::fflush(stdout);
      std::_Exit(kExitStopped);
    }
    // The first Ctrl-C takes `mu_`, so the flag and `sent_` stay consistent with turn's
    // check-and-send step.
    std::lock_guard lock(mu_);
    interrupted_ = true;
    // Nothing has been sent yet; turn sees the flag and prints "Abgebrochen.".
    if (sent_.empty()) return;
    output_->say("\nStoppe … (ein zweites Strg+C beendet sofort)\n");
    // A failed "Stop" is only logged; turn keeps waiting for the "done".
    if (auto stopped = callBridge(*app_, "Stop", json::array({sent_})); !stopped) {
      logError(LogLevel::Warn, "Stoppen", stopped.error());
    }
  }

  // No event is written after this; background processes of the session end.
  void finish() {
    // The answerer stops reading stdin first. The watch is removed next, so no Ctrl-C callback
    // reaches the app while it shuts down. Then the events are closed, open lines are ended, and
    // the app is stopped and destroyed.
    answerer_->close();
    watch_.reset();
    shell_->closeEvents();
    output_->finish();
    app_->shutdown();
    app_.reset();
  }

  const ExecOptions o_;
  const std::vector<std::string> args_;
  TurnEnd end_;
  std::unique_ptr<EventOutput> output_;
  std::unique_ptr<LineInput> input_;
  std::unique_ptr<PermAnswerer> answerer_;
  std::shared_ptr<TerminalShell> shell_;
  std::unique_ptr<App> app_;
  std::unique_ptr<InterruptWatch> watch_;

  // Guards the moment of sending against Ctrl-C.
  std::mutex mu_;
  bool interrupted_ = false;
  std::string sent_;
};

}  // namespace

int runExec(const std::vector<std::string>& args) {
  // A parse error prints its text and a hint at --help on standard error and returns 2.
  auto options = parseExecOptions(args);
  if (!options) {
    std::fprintf(stderr, "varnix exec: %s\nMehr dazu: varnix exec --help\n", options.error().text().c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(execHelpText(), stdout);
    return kExitDone;
  }
  // The one-off server and model act as the environment variables do, for this process only.
  if (!options->server.empty()) ::setenv("VARNIX_BASE_URL", options->server.c_str(), 1);
  if (!options->model.empty()) ::setenv("VARNIX_MODEL", options->model.c_str(), 1);
  // The raw words are passed too, so setup advice can repeat them in the command it suggests.
  return ExecRun(std::move(*options), args).run();
}

}  // namespace varnix
