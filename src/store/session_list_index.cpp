/*
 * Reads and writes the session list's index file, a JSON object holding a version and an array
 * with one positional entry per session. writeSessionIndex turns each ListedSession into an entry
 * through entryJson and writes the whole document at once through writeAtomic. readSessionIndex
 * parses it back through entryOf and gives nothing for the whole file when the version differs or
 * any entry is malformed. stampOfFile builds the stamp that is kept per entry, ready to compare
 * with a file's current stat.
 */
#include "store/session_list_index.h"

#include "base/atomic_write.h"
#include "base/file_read.h"
#include "base/json.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

// Raised whenever an entry's shape changes: an older file is then rebuilt.
constexpr int kIndexVersion = 1;

// One array per session, read by position (thousands of entries are read at
// every start): id, inode, size, time in ns, readable, then when readable
// folder, chat, title, updated.
json entryJson(const std::string& id, const ListedSession& listed) {
  // A readable file gives nine elements, such as ["a1", 7, 1200, 5000000250, true, "/p", false,
  // "T", 99]; an unreadable one stops after the false flag, at five.
  json entry =
      json::array({id, listed.stamp.inode, listed.stamp.size, listed.stamp.modifiedNanos, listed.info.has_value()});
  if (listed.info) {
    entry.push_back(listed.info->Folder);
    entry.push_back(listed.info->Chat);
    entry.push_back(listed.info->Title);
    entry.push_back(listed.info->Updated);
  }
  return entry;
}

// Exactly five elements are required when the readable flag is false and exactly nine when it is
// true; any other length or element type gives nothing.
std::optional<std::pair<std::string, ListedSession>> entryOf(const json& entry) {
  if (!entry.is_array() || entry.size() < 5) return std::nullopt;
  if (!entry[0].is_string() || !entry[1].is_number_unsigned() || !entry[2].is_number_integer() ||
      !entry[3].is_number_integer() || !entry[4].is_boolean()) {
    return std::nullopt;
  }
  ListedSession listed;
  // The inode must be stored as an unsigned number, while size and time may be any integer.
  listed.stamp = {entry[1].get<ino_t>(), entry[2].get<int64_t>(), entry[3].get<int64_t>()};
  const std::string id = entry[0].get<std::string>();
  if (!entry[4].get<bool>()) {
    if (entry.size() != 5) return std::nullopt;
    return std::pair{id, std::move(listed)};
  }
  if (entry.size() != 9 || !entry[5].is_string() || !entry[6].is_boolean() || !entry[7].is_string() ||
      !entry[8].is_number_integer()) {
    return std::nullopt;
  }
  SessionInfo info;
  info.ID = id;
  info.Folder = entry[5].get<std::string>();
  info.Chat = entry[6].get<bool>();
  info.Title = entry[7].get<std::string>();
  info.Updated = entry[8].get<int64_t>();
  listed.info = std::move(info);
  return std::pair{id, std::move(listed)};
}

}  // namespace

SessionFileStamp stampOfFile(const struct stat& st) {
  // Seconds and nanoseconds are joined into one count: 5 s and 250 ns give 5000000250.
  return {st.st_ino, static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::filesystem::path sessionIndexFile() { return dataDir() / "session-index.json"; }

std::optional<ListedSessions> readSessionIndex(const std::filesystem::path& file) {
  auto text = readFileBytes(file);
  if (!text) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value, which is not an
  // object, so damaged text ends here as nothing.
  const json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || memberInt(doc, "version") != kIndexVersion) return std::nullopt;
  const json* sessions = findMember(doc, "sessions");
  if (sessions == nullptr || !sessions->is_array()) return std::nullopt;
  ListedSessions out;
  out.reserve(sessions->size());
  for (const json& entry : *sessions) {
    auto read = entryOf(entry);
    // One bad entry says the whole file cannot be trusted.
    if (!read) return std::nullopt;
    // When an id appears twice, the later entry replaces the earlier.
    out.insert_or_assign(std::move(read->first), std::move(read->second));
  }
  return out;
}

Status writeSessionIndex(const std::filesystem::path& file, const ListedSessions& sessions) {
  json list = json::array();
  for (const auto& [id, listed] : sessions) list.push_back(entryJson(id, listed));
  const json doc = {{"version", kIndexVersion}, {"sessions", std::move(list)}};
  // The replace handler writes invalid UTF-8 in a title or folder as replacement characters
  // instead of throwing.
  return writeAtomic(file, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace varnix
