// Undoing and redoing the agent's file changes, with or without the conversation.
#include <filesystem>

#include "agent/agent.h"
#include "app/app.h"
#include "base/words.h"
#include "store/session_plan.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// The resolver holds the toolbox by shared pointer, so it stays usable while a checkpoint call
// runs. A resolve error is passed through; otherwise beneath decides the result.
PathResolver resolverOf(const std::shared_ptr<Toolbox>& tools) {
  return [tools](const std::string& path) -> Result<BeneathPath> {
    auto resolved = tools->resolve(path);
    if (!resolved) return fail(resolved.error());
    return tools->beneath(*resolved);
  };
}

// Index of the `turn`-th message the user wrote; the size when there is none.
size_t userMessageIndex(const std::vector<Message>& messages, int64_t turn) {
  int64_t seen = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    // Messages marked Auto are not counted. Example: [user, assistant, user (Auto), user] with
    // turn 2 gives index 3. A turn of zero or less never matches and gives the size.
    if (messages[i].Role == "user" && !messages[i].Auto && ++seen == turn) return i;
  }
  return messages.size();
}

}  // namespace

Result<std::vector<FileChange>> App::Changes(const std::string& sid) {
  // Reads through openRecord rather than the open map under mu.
  auto l = openRecord(sid);
  if (!l) return fail(l.error());
  return (*l)->tools->Checkpoints->overview(resolverOf((*l)->tools));
}

Result<std::vector<UndoFile>> App::UndoPreview(const std::string& sid, int64_t turn) {
  auto l = openRecord(sid);
  if (!l) return fail(l.error());
  return (*l)->tools->Checkpoints->files(fromTurn(static_cast<int>(turn)), resolverOf((*l)->tools));
}

StateReply App::Undo(const std::string& sid, int64_t turn, bool chat) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  // With no open session the reply carries state(nullptr) instead of the current state.
  if (it == open.end()) return {state(nullptr), Error(std::string(kNotLiveText))};
  live& l = *it->second;
  if (l.cancel) return {currentState(), Error(std::string(kBusyText))};
  if (turn < 1) return {currentState(), Error("ungültige Nachricht")};

  // The files are restored first; if that fails, the conversation is left untouched.
  auto files = l.tools->Checkpoints->undo(fromTurn(static_cast<int>(turn)), resolverOf(l.tools));
  if (!files) return {currentState(), files.error()};

  std::vector<Message> messages = l.agent->Messages();
  const SummaryState summary = l.agent->Summary();
  // The snapshot holds the full conversation from before any cut, so Redo can bring it back whole.
  l.redo = chatRedo{messages, summary.summary, summary.upTo};
  if (chat) {
    const size_t at = userMessageIndex(messages, turn);
    // If the turn has no matching user message, the files are still undone but the conversation
    // stays as it was.
    if (at < messages.size()) {
      messages.resize(at);
      l.plan = lastPlan(messages);
      l.agent->reset(std::move(messages), summary.summary, summary.upTo);
    }
  } else if (!files->empty()) {
    l.agent->setNote("Der Nutzer hat diese Dateien auf einen früheren Stand zurückgesetzt: " + joined(*files, ", ") +
                     ". Lies sie neu, bevor du sie änderst.");
  }
  store(l);
  return {currentState(), std::nullopt};
}

StateReply App::Redo(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return {state(nullptr), Error(std::string(kNotLiveText))};
  live& l = *it->second;
  if (l.cancel) return {currentState(), Error(std::string(kBusyText))};
  if (!l.redo) return {currentState(), Error("Es gibt nichts wiederherzustellen.")};
  // The files are redone first; the conversation is restored only if that succeeds, and the redo
  // snapshot is kept on failure.
  if (auto redone = l.tools->Checkpoints->redoLast(resolverOf(l.tools)); !redone) {
    return {currentState(), redone.error()};
  }
  chatRedo kept = std::move(*l.redo);
  l.redo.reset();
  l.plan = lastPlan(kept.msgs);
  l.agent->reset(std::move(kept.msgs), std::move(kept.summary), kept.sumTo);
  l.agent->clearNote();
  store(l);
  return {currentState(), std::nullopt};
}

Status App::RevertFile(const std::string& sid, const std::string& path) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  live& l = *it->second;
  if (l.cancel) return fail(std::string(kBusyText));
  if (auto undone = l.tools->Checkpoints->undo(onPath(path), resolverOf(l.tools)); !undone) {
    return fail(undone.error());
  }
  // The redo snapshot is dropped here while the conversation stays as it is.
  l.redo.reset();
  l.agent->setNote("Der Nutzer hat " + path +
                   " auf den Stand vor dieser Sitzung zurückgesetzt. Lies die Datei neu, bevor du sie änderst.");
  return {};
}

}  // namespace varnix
