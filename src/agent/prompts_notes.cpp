// The project notes the user keeps in "VARNIX.md" for the model.
#include "agent/prompts.h"
#include "base/file_read.h"
#include "base/utf8.h"

namespace varnix {

std::string projectNotes(const std::string& folder) {
  if (folder.empty()) return {};
  // A few bytes more than kept show whether the file is longer. Read through
  // the folder: a link out of the project never reaches the prompt.
  auto text = readFileBeneath(BeneathPath{folder, std::string(kNotesFile)}, kNotesLimit + 4);
  if (!text || text->empty()) return {};
  std::string notes = text->size() > kNotesLimit ? cutEnd(*text, kNotesLimit) : std::move(*text);
  return "\nProjekt-Notizen aus VARNIX.md:\n" + notes + "\n";
}

}  // namespace varnix
