#pragma once
// The session list for the window, kept fast by a process-wide cache and an
// index file, and the search through sessions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/session.h"

namespace varnix {

struct SessionInfo {
  std::string ID;
  std::string Folder;
  bool Chat = false;
  std::string Title;
  // The last save in milliseconds since 1970.
  int64_t Updated = 0;
  // The fields below are filled by the caller from its live state.
  bool Busy = false;
  bool Waiting = false;
  // The text around a search hit; empty for a hit in title or folder.
  std::string Match;
  std::string Project;
  bool Pinned = false;
  bool Archived = false;

  bool operator==(const SessionInfo&) const = default;
};

nlohmann::ordered_json toJson(const SessionInfo& info);

// Every readable session file, newest first. A non-blank query keeps only the
// sessions it is found in (without regard to case) and parses every file;
// without one, a file is parsed only when it changed since it was last read,
// in this process or (kept in the index file) an earlier one.
std::vector<SessionInfo> listSessions(std::string_view query = {});

// Tell the list of a session file this process has just written or deleted,
// so that the next listing does not read it again.
void listedSessionWritten(const Session& session);
void listedSessionDeleted(std::string_view id);

// The text around the first hit of `query` (compared in lower case) in the
// title and folder, else in the user's and the model's messages; nothing when
// it is not found.
std::optional<std::string> findInSession(const Session& session, std::string_view query);

}  // namespace varnix
