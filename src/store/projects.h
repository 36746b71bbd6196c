#pragma once
// The project registry "projects.json" in the data folder: display names,
// pinned and archived flags and creation times of project folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

struct projectEntry {
  // Cleaned when the registry writes it.
  std::string Folder;
  // Empty: the folder's base name.
  std::string Name;
  bool Pinned = false;
  bool Archived = false;
  // Milliseconds since 1970; 0 when not made by this program.
  int64_t Created = 0;

  // The name when set, else the folder's base name.
  std::string title() const;
  bool operator==(const projectEntry&) const = default;
};

// One project as the window lists it.
struct ProjectInfo {
  std::string Folder;
  std::string Name;
  bool Pinned = false;
  bool Archived = false;
  int64_t Sessions = 0;
  int64_t Updated = 0;
  bool Busy = false;
  bool Waiting = false;
  bool Git = false;
  bool Missing = false;

  bool operator==(const ProjectInfo&) const = default;
};

nlohmann::ordered_json toJson(const ProjectInfo& info);

// The base name of a folder; the whole path when it has none.
std::string folderTitle(const std::string& folder);

std::filesystem::path projectsPath();

// The entries in file order. A missing or unreadable file is an empty
// registry; a damaged one is one too (its bytes are kept aside on the next change).
std::vector<projectEntry> loadProjects();

// Under the registry lock: reads the file, finds the entry of the same folder
// or appends one with the cleaned folder, applies `change`, writes the list.
Status changeProject(const std::string& folder, const std::function<void(projectEntry&)>& change);

// Clears the archived flag of the folder's entry when it is set.
Status unarchive(const std::string& folder);

// The entries by cleaned folder, for looking many folders up at once.
class projectIndex {
 public:
  explicit projectIndex(std::vector<projectEntry> entries);
  // The entry of the same folder; nullptr when the folder has none.
  const projectEntry* find(const std::string& folder) const;
  // The entry's title, or the title a bare entry for the folder would have.
  std::string titleOf(const std::string& folder) const;
  const std::vector<projectEntry>& entries() const { return entries_; }

 private:
  std::vector<projectEntry> entries_;
  std::unordered_map<std::string, size_t> byFolder_;
};

}  // namespace varnix
