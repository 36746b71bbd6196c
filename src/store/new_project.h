#pragma once
// A new project as the window asks for it: its folder name, its title and the
// texts of its notes file and README.
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "common/mode.h"

namespace varnix {

struct NewProject {
  std::string Name;
  // The folder in which the project folder is made.
  std::string Parent;
  std::string Kind;
  std::string About;
  std::string Tech;
  // What must be included.
  std::vector<std::string> Parts;
  bool Readme = false;
  // The first session's mode.
  ::varnix::Mode Mode;

  // The name trimmed, its first line, at most 80 bytes.
  std::string title() const;
  // The notes file "VARNIX.md", in English when `english`.
  std::string notes(bool english) const;
  // The README: title and what it is about.
  std::string readme() const;
};

// The page's record; false when a member has the wrong type.
bool newProjectFromJson(const json& j, NewProject& out);

// Defaults for the new-project dialog.
struct NewProjectStart {
  std::string Parent;
  // git is installed.
  bool Git = false;
  // The GitHub login; empty when none.
  std::string Login;
  ::varnix::Mode Mode;
};

nlohmann::ordered_json toJson(const NewProjectStart& start);

// The folder name for a project name, or the German reason there is none.
Result<std::string> folderName(const std::string& name);

}  // namespace varnix
