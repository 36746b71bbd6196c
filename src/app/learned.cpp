// What was learned about a session's folder, shown to the user and forgotten on request.
#include "app/app.h"
#include "catalog/catalog.h"
#include "store/learned.h"
#include "tools/toolbox.h"

namespace varnix {

// Copies folder, chat flag and toolbox under mu, then reads the notes outside the lock. Chat
// sessions and sessions without a folder return an empty list.
Result<std::vector<std::string>> App::Learned(const std::string& sid) {
  std::string folder;
  bool chat = false;
  std::shared_ptr<Toolbox> tools;
  {
    std::lock_guard lock(mu);
    auto it = open.find(sid);
    if (it == open.end()) return fail(std::string(kNotLiveText));
    folder = it->second->sess.Folder;
    chat = it->second->sess.Chat;
    tools = it->second->tools;
  }
  if (chat || folder.empty()) return std::vector<std::string>{};
  // Read without the learned files' lock: their writes are atomic.
  std::vector<std::string> lines = loadLearned(folder).notes();
  for (const char* group : {"git", "web", "bauen"}) {
    const auto& groupTools = toolGroups().at(group);
    // A group counts as hidden when its first tool is, and it adds one line.
    if (!groupTools.empty() && tools->isHidden(groupTools.front())) {
      lines.push_back(std::string("Spart Platz, weil hier nie gebraucht: ") + group +
                      "-Werkzeuge (kommen bei Bedarf von selbst zurück)");
    }
  }
  return lines;
}

// Refused while l.cancel is set. The stored notes are deleted first; only if that succeeds are the
// session's notes and hidden tools cleared and the session refreshed.
Status App::Forget(const std::string& sid) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  live& l = *it->second;
  if (l.cancel) return fail(std::string(kBusyText));
  if (l.sess.Chat || l.sess.Folder.empty()) return {};
  if (auto gone = forgetLearned(l.sess.Folder); !gone) return gone;
  l.learned.clear();
  l.tools->Hide({});
  refresh(l);
  return {};
}

}  // namespace varnix
