// The project notes the user keeps in "VARNIX.md" for the model, or those
// a repository keeps for every agent in "AGENTS.md".
#include "agent/prompts.h"
#include "base/file_read.h"
#include "base/utf8.h"

namespace varnix {

std::string projectNotes(const std::string& folder) {
  if (folder.empty()) return {};
  // A few bytes more than kept show whether the file is longer. Read through
  // the folder: a link out of the project never reaches the prompt. The
  // common AGENTS.md stands in only where there is no VARNIX.md at all.
  std::string_view name = kNotesFile;
  auto text = readFileBeneath(BeneathPath{folder, std::string(name)}, kNotesLimit + 4);
  if (!text && text.error().is(ErrorKind::NotFound)) {
    name = kSharedNotesFile;
    text = readFileBeneath(BeneathPath{folder, std::string(name)}, kNotesLimit + 4);
  }
  if (!text || text->empty()) return {};
  std::string notes = text->size() > kNotesLimit ? cutEnd(*text, kNotesLimit) : std::move(*text);
  return "\nProjekt-Notizen aus " + std::string(name) + ":\n" + notes + "\n";
}

}  // namespace varnix
