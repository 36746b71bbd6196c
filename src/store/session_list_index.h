#pragma once
// The session list's own file in the data folder: what each session file held
// when it was last read, and how the file system described it then, so that
// a new process lists the sessions without reading them all.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "store/session_list.h"

namespace varnix {

// Any change of a session file gives it another stamp: a save renames a new
// file (another inode) into place, an edit in place moves size or time.
struct SessionFileStamp {
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNanos = 0;

  bool operator==(const SessionFileStamp&) const = default;
};

SessionFileStamp stampOfFile(const struct stat& st);

struct ListedSession {
  SessionFileStamp stamp;
  // Nothing when the file could not be read: it stays unlisted until it
  // changes.
  std::optional<SessionInfo> info;

  bool operator==(const ListedSession&) const = default;
};

// By session id (the file name without ".json").
using ListedSessions = std::unordered_map<std::string, ListedSession>;

std::filesystem::path sessionIndexFile();

// Nothing when the file is missing, damaged or of another version.
std::optional<ListedSessions> readSessionIndex(const std::filesystem::path& file);
Status writeSessionIndex(const std::filesystem::path& file, const ListedSessions& sessions);

}  // namespace varnix
