// The project notes the user keeps in "VARNIX.md" for the model.
#include <sys/stat.h>

#include <filesystem>

#include "agent/prompts.h"
#include "base/file_read.h"
#include "base/utf8.h"

namespace varnix {

std::string projectNotes(const std::string& folder) {
  const std::filesystem::path path = std::filesystem::path(folder) / kNotesFile;
  struct stat st {};
  // Only a plain file: opening a pipe of that name would wait for a writer forever.
  if (folder.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A few bytes more than kept show whether the file is longer.
  auto text = readFileBytes(path, kNotesLimit + 4);
  if (!text || text->empty()) return {};
  std::string notes = text->size() > kNotesLimit ? cutEnd(*text, kNotesLimit) : std::move(*text);
  return "\nProjekt-Notizen aus VARNIX.md:\n" + notes + "\n";
}

}  // namespace varnix
