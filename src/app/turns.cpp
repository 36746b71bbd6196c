// Sending, compacting and stopping turns, and the questions a turn puts to the user.
#include "agent/agent.h"
#include "app/app.h"
#include "app/events.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "store/learned.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

constexpr size_t kMaxPictures = 4;
// Applies to the whole data address string, prefix included, not to the decoded picture.
constexpr size_t kMaxPictureBytes = 1600000;
constexpr size_t kSendTitleLimit = 60;
constexpr int64_t kCompactKeep = 2000;

// Only PNG and JPEG data addresses in base64 are accepted; anything else fails the whole message.
bool sendablePicture(const std::string& address) {
  return address.size() <= kMaxPictureBytes &&
         (address.starts_with("data:image/png;base64,") || address.starts_with("data:image/jpeg;base64,"));
}

// A failed write only costs this turn's experience; the turn itself stands.
void learnAfterTurn(const std::string& folder, const std::vector<toolUse>& uses) {
  if (auto learned = learnTurn(folder, uses); !learned) logError(LogLevel::Warn, "Erfahrung speichern", learned.error());
}

}  // namespace

Result<int64_t> App::Send(const std::string& sid, const std::string& text) { return SendImages(sid, text, {}); }

// Pictures are checked before the lock is taken. The returned number is the agent's user request
// count plus one, read before the turn starts, so it is the number the new request will have.
Result<int64_t> App::SendImages(const std::string& sid, const std::string& rawText,
                                const std::vector<std::string>& pictures) {
  const std::string text(trimSpace(rawText));
  if (pictures.size() > kMaxPictures) {
    return fail("Höchstens " + std::to_string(kMaxPictures) + " Bilder in einer Nachricht.");
  }
  for (const std::string& picture : pictures) {
    if (!sendablePicture(picture)) return fail("Dieses Bild lässt sich nicht mitschicken.");
  }

  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  // Checked after trimming, so a message of only spaces and no pictures is refused.
  if (text.empty() && pictures.empty()) return fail("Die Nachricht ist leer.");
  std::shared_ptr<live> l = it->second;
  // A set cancel function marks a running turn; start sets it and clears it when the turn ends.
  if (l->cancel) return fail(std::string(kBusyText));
  if (updating) return fail(std::string(kUpdatingText));
  if (!l->sess.Chat && changingLocked(l->sess.Folder)) return fail(std::string(kVersionsBusyText));

  // The title is set only once, from the first message: "Bild" for a picture-only message,
  // otherwise the first line cut at 60.
  if (l->sess.Title.empty()) l->sess.Title = text.empty() ? "Bild" : firstLine(text, kSendTitleLimit);
  refresh(*l);
  // A new message drops the redo snapshot left by Undo.
  l->redo.reset();
  l->tools->Reveal(text);
  if (std::string note = l->tools->skillCall(text); !note.empty()) l->agent->setNote(note);
  const int64_t number = l->agent->userRequests() + 1;

  auto started =
      start(l, [this, l, text, pictures, sid = l->sess.ID, folder = l->sess.Folder, chat = l->sess.Chat](const Context& ctx) {
        // Chat sessions skip MCP setup, learning and versioning; only sessions with a folder do
        // them.
        if (!chat) prepareMcp(l, ctx);
        Status result = l->agent->Turn(ctx, text, pictures);
        if (!chat) {
          learnAfterTurn(folder, l->agent->Uses());
          versionAfterTurn(sid, folder, text);
        }
        return result;
      });
  if (!started) return fail(started.error());
  return number;
}

Status App::Compact(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  std::shared_ptr<live> l = it->second;
  if (l->cancel) return fail(std::string(kBusyText));
  if (updating) return fail(std::string(kUpdatingText));
  refresh(*l);
  // kCompactKeep is passed to the agent's Compact unchanged. The context and notice events are
  // sent only when compacting succeeds.
  return start(l, [this, l, sid](const Context& ctx) -> Status {
    if (auto done = l->agent->Compact(ctx, kCompactKeep); !done) return done;
    const TokenUse use = l->agent->Usage();
    emit("context", contextEvent(sid, use.used, use.size));
    emit("notice", textEvent(sid, "Der Verlauf wurde für die KI zusammengefasst. Hier im Chat bleibt alles sichtbar."));
    return {};
  });
}

// Callers hold mu. Setting l->cancel here is what makes the session count as busy for Send,
// Compact, Undo, ask and installUpdate.
Status App::start(const std::shared_ptr<live>& l, std::function<Status(const Context&)> work) {
  const Context ctx = Context::background().withCancel();
  l->turn = ctx;
  l->cancel = [ctx] { ctx.cancel(); };
  auto started = tasks_.run([this, l, ctx, work = std::move(work)] {
    const Status result = guarded("Der Auftrag", [&] { return work(ctx); });
    // "done" tells the window that the turn is stored.
    l->saver->flush();
    nlohmann::ordered_json done{{"sid", l->sess.ID}, {"error", ""}, {"canceled", false}};
    // Example: a cancelled turn ends with error "" and canceled true; a failed one has canceled
    // false and the error's text.
    if (!result && result.error().is(ErrorKind::Cancelled)) done["canceled"] = true;
    else if (!result) done["error"] = result.error().text();
    done["tps"] = l->agent->Last.TokensPerSec;
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu);
      // The cancel function is taken out and cleared under the lock, so the session is idle again
      // before "done" is sent.
      cancel = std::move(l->cancel);
      l->cancel = nullptr;
    }
    // Ends what the turn left waiting; its callbacks run without the lock.
    if (cancel) cancel();
    emit("done", done);
  });
  // The caller still holds mu here, so resetting both markers cannot race with another call.
  if (!started) {
    // No task runs, so the session is not busy.
    l->cancel = nullptr;
    l->turn = Context();
  }
  return started;
}

void App::Stop(const std::string& sid) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    // An unknown or idle session has no cancel function, so Stop then does nothing.
    if (auto it = open.find(sid); it != open.end()) cancel = it->second->cancel;
  }
  // Outside the lock: cancelling runs whatever the turn hooked onto its context.
  if (cancel) cancel();
}

Status App::SetMode(const std::string& sid, const std::string& mode) {
  if (!validMode(mode)) return fail("unbekannter Modus");
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  live& l = *it->second;
  if (l.sess.Chat) return fail("Die Modi gibt es nur in der Schmiede.");
  l.tools->SetMode(mode);
  l.sess.Mode = mode;
  // A session with no messages yet is not stored; the mode is still set on the toolbox and the
  // session record.
  if (!l.agent->Messages().empty()) store(l);
  return {};
}

answer App::ask(const std::string& sid, const PermRequest& request) {
  auto ch = std::make_shared<Slot<answer>>();
  permEvent event;
  Context turn;
  {
    std::lock_guard lock(mu);
    auto it = open.find(sid);
    // Without an open session or a running turn, the default answer is returned at once.
    if (it == open.end() || !it->second->cancel) return {};
    // IDs run "p1", "p2" and so on from one counter. The pending entry is made before the event is
    // sent, so Answer can always find it.
    event = {"p" + std::to_string(++permNo), sid, request};
    pending[event.ID] = {ch, event};
    turn = it->second->turn;
  }
  emit("perm", toJson(event));
  // Waits for an answer or for the turn's context to end, which Stop and the end of the turn both
  // cause; the entry is removed either way.
  auto got = ch->receive(turn);
  {
    std::lock_guard lock(mu);
    pending.erase(event.ID);
  }
  return got ? *got : answer{};
}

void App::Answer(const std::string& id, const std::string& how, const std::string& hint) {
  std::lock_guard lock(mu);
  auto it = pending.find(id);
  // Unknown or already answered IDs are ignored.
  if (it == pending.end()) return;
  it->second.ch->trySend({decisionFromWord(how), std::string(trimSpace(hint))});
  pending.erase(it);
}

}  // namespace varnix
