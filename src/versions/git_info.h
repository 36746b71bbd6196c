#pragma once
// What the versions view shows of a project folder's repository.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace varnix {

struct GitFile {
  // As git prints it: relative to the repository's top, with "/".
  std::string Path;
  // "neu", "geändert", "gelöscht", "umbenannt" or "konflikt".
  std::string Status;
};

struct Version {
  std::string Hash;
  std::string Text;
  // Author time in milliseconds since 1970.
  int64_t When = 0;
  std::string Who;
  // Not uploaded yet.
  bool Local = false;
};

struct GitInfo {
  bool Installed = false;
  bool Repo = false;
  // The repository's top folder when it is not the session folder itself.
  std::string Outer;
  std::string Blocked;
  std::string Branch;
  std::vector<GitFile> Files;
  int64_t More = 0;
  std::vector<Version> Versions;
  bool Auto = false;
  std::string Remote;
  std::string Web;
  int64_t Ahead = 0;
  std::string Login;
  std::string Note;
};

// The answer of an upload: the fresh state and what looked like secrets.
struct PushResult {
  GitInfo Info;
  std::vector<std::string> Secrets;
};

// Lists are always arrays.
nlohmann::ordered_json toJson(const GitInfo& info);
nlohmann::ordered_json toJson(const PushResult& result);

}  // namespace varnix
