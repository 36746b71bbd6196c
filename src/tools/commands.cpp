/*
 * Runs shell commands for the run_command tool with a time limit, live output and a report of exit
 * code and output tail. runProcess derives a timed context, sends output through a LiveWriter,
 * runs to the end and builds the report. runCommand adds the permission prompt, the clamped limit,
 * the settle-before and record-after pair of CommandChanges, and the toolbox's picture handling.
 */
#include "tools/commands.h"

#include <algorithm>
#include <memory>

#include "base/trim.h"
#include "base/utf8.h"
#include "tools/command_changes.h"
#include "tools/group_run.h"
#include "tools/live_writer.h"
#include "tools/shell.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

constexpr int64_t kDefaultSeconds = 120;
constexpr int64_t kMaxSeconds = 600;

}  // namespace

// For example 0 or -5 give 120, 30 stays 30 and 900 becomes 600.
int64_t commandSeconds(int64_t seconds) {
  if (seconds <= 0) return kDefaultSeconds;
  return std::min(seconds, kMaxSeconds);
}

Result<std::string> runProcess(const Context& ctx, ProcessSpec process, int64_t seconds,
                               const std::function<void(const std::string&)>& live, size_t maxOutput) {
  // This child context ends at the limit or when ctx ends.
  const Context run = ctx.withTimeout(std::chrono::seconds(seconds));
  auto writer = std::make_shared<LiveWriter>(live);
  process.output = [writer](std::string_view bytes) { writer->Write(bytes); };
  auto ended = runToEnd(run, std::move(process));
  if (!ended) return fail(ended.error());
  int code = ended->code;
  const bool killed = ended->killed;
  // Closed before reading so the last buffered output is in the text.
  writer->close();
  std::string output = writer->text();

  // Checked on the caller's context, not the timed one, so a timeout is not reported as a user
  // cancel.
  if (ctx.done()) return fail("vom Nutzer abgebrochen", ErrorKind::Cancelled);
  if (killed) {
    output += "\n(Abgebrochen: Zeitlimit " + std::to_string(seconds) +
              " s überschritten. Für Server start_background verwenden.)";
    // A killed run always reports -1, whatever code it ended with.
    code = -1;
  }
  if (output.empty()) output = "(keine Ausgabe)";
  return "Exit-Code: " + std::to_string(code) + "\n" + keepTail(output, maxOutput);
}

Result<std::string> runProcess(Toolbox& tb, const Context& ctx, ProcessSpec process, int64_t seconds) {
  return runProcess(ctx, std::move(process), seconds, tb.Live, tb.MaxOutput);
}

Result<std::string> runCommand(Toolbox& tb, const Context& ctx, std::string_view command, int64_t seconds) {
  if (trimSpace(command).empty()) return fail("command fehlt");
  PermRequest request;
  request.Kind = "command";
  request.Title = "Befehl ausführen";
  request.Command = std::string(command);
  if (auto allowed = tb.permit(kKeyCommands, std::move(request)); !allowed) return fail(allowed.error());
  if (ctx.done()) return fail("vom Nutzer abgebrochen", ErrorKind::Cancelled);
  const int64_t limit = commandSeconds(seconds);
  // The baseline is taken just before the run, so the user's own edits are not recorded as the
  // command's.
  if (tb.CmdChanges) tb.CmdChanges->settle(ctx);
  auto result = tb.withPictures(
      [&]() -> Result<std::string> { return runProcess(tb, ctx, shellCommand(tb.Shell, tb.Root, command), limit); });
  // Recorded whether the run succeeded, failed or was cancelled.
  recordCommandChanges(tb, std::string(command));
  return result;
}

}  // namespace varnix
