/*
 * Implements the three background tools on the toolbox's Background registry, turning its entries
 * into text for the model. startBackground asks permission, starts the command and waits up to
 * four seconds, or until cancellation, for an early end, then reports the status, any local
 * address and the output so far. readBackground lists all entries or reports one with its output
 * tail; stopBackground passes the ID to stop. Each tool fails when the toolbox has no registry.
 */
#include "tools/background/background_tools.h"

#include "base/trim.h"
#include "base/utf8.h"
#include "tools/background/background.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// A quick failure shows up in the first report; a server that keeps running is reported as running
// after this wait.
constexpr auto kFirstLook = std::chrono::seconds(4);
// Length limit passed to firstLine for each command in the list.
constexpr size_t kListedCommand = 80;

std::string statusText(const BgInfo& info) {
  // Only ended entries show an exit code.
  return info.Running ? std::string("läuft") : "beendet, Exit-Code " + std::to_string(info.Code);
}

Result<Background*> registry(Toolbox& tb) {
  if (!tb.Bg) return fail("Hintergrund-Befehle gibt es hier nicht");
  return tb.Bg.get();
}

}  // namespace

Result<std::string> startBackground(Toolbox& tb, const Context& ctx, std::string_view command) {
  if (trimSpace(command).empty()) return fail("command fehlt");
  auto bg = registry(tb);
  if (!bg) return fail(bg.error());
  PermRequest request;
  request.Kind = "command";
  request.Title = "Befehl im Hintergrund starten";
  request.Command = std::string(command);
  if (auto allowed = tb.permit(kKeyCommands, std::move(request)); !allowed) return fail(allowed.error());
  // A cancel during the permission prompt stops here before anything starts.
  if (ctx.done()) return fail("vom Nutzer abgebrochen", ErrorKind::Cancelled);

  auto entry = (*bg)->start(tb.Shell, tb.Root, std::string(command));
  if (!entry) return fail(entry.error());
  (*entry)->done.wait(ctx, kFirstLook);

  const BgInfo info = (*bg)->info(**entry);
  std::string text = "Hintergrund-Befehl " + info.ID + ": " + statusText(info);
  if (!info.URL.empty()) text += "\nAdresse: " + info.URL;
  const std::string output = (*entry)->out->text();
  // Only the tail, at most half the toolbox's output limit, is kept.
  if (!output.empty()) text += "\n" + keepTail(output, tb.MaxOutput / 2);
  // An already ended command with a nonzero code returns its report as an error; running or ended
  // with 0 is a success.
  if (!info.Running && info.Code != 0) return fail(std::move(text));
  return text;
}

Result<std::string> readBackground(Toolbox& tb, std::string_view id) {
  auto bg = registry(tb);
  if (!bg) return fail(bg.error());
  // A blank ID asks for the list rather than one entry.
  if (trimSpace(id).empty()) {
    const std::vector<BgInfo> all = (*bg)->list();
    if (all.empty()) return std::string("Keine Hintergrund-Befehle.");
    std::string text;
    for (const BgInfo& info : all) {
      if (!text.empty()) text += '\n';
      text += info.ID + ": " + firstLine(info.Command, kListedCommand) + " (" + statusText(info) + ")";
    }
    return text;
  }
  auto entry = (*bg)->find(id);
  if (!entry) return fail(entry.error());
  const BgInfo info = (*bg)->info(**entry);
  std::string output = (*entry)->out->text();
  if (output.empty()) output = "(noch keine Ausgabe)";
  // The reply names the ID as given, not trimmed.
  return std::string(id) + ": " + statusText(info) + "\n" + keepTail(output, tb.MaxOutput / 2);
}

Result<std::string> stopBackground(Toolbox& tb, std::string_view id) {
  auto bg = registry(tb);
  if (!bg) return fail(bg.error());
  if (auto stopped = (*bg)->stop(id); !stopped) return fail(stopped.error());
  return "Beendet: " + std::string(id);
}

}  // namespace varnix
