#pragma once
// The session's undo/redo store: every file change the agent makes, with the
// content before and after, kept as blobs named by their SHA-256.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/beneath.h"
#include "base/error.h"
#include "base/json.h"
#include "base/latest_write.h"

namespace varnix {

// One recorded change; hashes are empty where the file did not exist.
struct change {
  int Turn = 0;
  std::string Path;
  std::string Before;
  std::string After;
  // The command that made it; empty for the file tools' changes.
  std::string Command;
  // Made without its content kept (a file too large to compare): listed, never set back.
  bool Big = false;

  bool operator==(const change&) const = default;
};

// One file of an undo preview.
struct UndoFile {
  std::string Path;
  bool Delete = false;
  bool Conflict = false;

  bool operator==(const UndoFile&) const = default;
};

// One entry of the list of everything the agent changed.
struct FileChange {
  std::string Path;
  std::string Status;
  std::string Old;
  std::string New;
  std::string Hidden;
  // The command behind the latest change; empty when a file tool made it.
  std::string Command;

  bool operator==(const FileChange&) const = default;
};

void to_json(json& out, const UndoFile& f);
void to_json(json& out, const FileChange& f);

// Which records an operation works on.
using Selection = std::function<bool(const change&)>;
// Every change made in the given user turn or later.
Selection fromTurn(int turn);
// Every change of exactly this project-relative path.
Selection onPath(std::string path);

// Turns a stored project-relative path into a checked one, opened through its folder.
using PathResolver = std::function<Result<BeneathPath>(const std::string& path)>;

std::filesystem::path checkpointDir(std::string_view sessionID);

class Checkpoints {
 public:
  explicit Checkpoints(std::filesystem::path dir);
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // Records and performs one change; no data deletes the file. The record is
  // on disk before the file changes; readers of the store do not wait for
  // that write, and changes of different paths share it.
  Status apply(int turn, const std::string& path, const BeneathPath& file, std::optional<std::string_view> data);
  // Records changes a command already made, their contents kept through
  // `keep`. A change that ends where the path's last record ends was
  // recorded by a file tool already and is left out.
  Status record(std::vector<change> changes);
  // Stores a content once; its blob name. Many of them are written at once
  // (a snapshot of a project), so each is flushed only by `syncKept`.
  Result<std::string> keep(std::string_view data);
  // Flushes what `keep` wrote since the last call to the disk.
  Status syncKept();

  // What an undo of the selection would touch.
  std::vector<UndoFile> files(const Selection& selection, const PathResolver& resolver);
  // Sets the selected paths back; returns the paths written.
  Result<std::vector<std::string>> undo(const Selection& selection, const PathResolver& resolver);
  Status redoLast(const PathResolver& resolver);
  std::vector<FileChange> overview(const PathResolver& resolver);
  // Returns once "index.json" holds every change so far (undo and redo do not
  // wait for it), with the outcome of that write.
  Status saved() { return index.settle(); }
  // Writes nothing more: the store is about to be deleted.
  void close() { index.close(); }

 private:
  struct redoState {
    std::vector<change> entries;
    // Hash of each path's content just before the undo; empty when it had no file.
    std::map<std::string, std::string> files;
  };

  friend std::shared_ptr<Checkpoints> openCheckpoints(const std::filesystem::path& folder);

  class pathTurn;

  // Blobs never change once written, so these need no lock.
  Result<std::string> store(std::string_view data);
  Result<std::string> load(const std::string& hash) const;
  // Hash of the file's present content, kept as a blob; empty when there is no file.
  Result<std::string> current(const BeneathPath& file);
  // The helpers below expect `mu` to be held.
  // Queues the list for "index.json"; its number for `index.settle`.
  uint64_t queueIndex();
  // Takes a record of `apply` back out after a failure.
  void forget(const change& c);
  // The state before the first and after the last selected change, per path.
  std::map<std::string, change> netChanges(const Selection& selection) const;
  std::filesystem::path blobPath(const std::string& hash) const;

  mutable std::mutex mu;
  std::filesystem::path dir;
  std::atomic<bool> keptUnsynced{false};
  std::vector<change> list;
  std::optional<redoState> redo;
  // Paths with an `apply` under way: changes of one path follow each other.
  std::mutex pathsMu;
  std::condition_variable pathsFree;
  std::set<std::string> busyPaths;
  // Declared last: its thread ends (writing what is queued) before the rest goes.
  LatestWrite index;
};

// Reads "index.json" of the folder; a missing or unreadable index gives an empty list.
std::shared_ptr<Checkpoints> openCheckpoints(const std::filesystem::path& folder);

// Writes the data, creating missing folders; no data deletes the file, and a
// file that is already gone counts as deleted.
Status putFile(const BeneathPath& file, std::optional<std::string_view> data);
// The file's SHA-256 in hexadecimal, or empty when it cannot be read.
std::string hashFile(const BeneathPath& file);

}  // namespace varnix
