#pragma once
// A note in the data folder of every temporary file varnix makes in a project,
// written before the file is created and removed once it was renamed: what a
// crash leaves behind is found through the notes, and a file that is not ours
// is never touched, even when its name looks like one of ours.
//
// The notes live in "<data folder>/writes", one file "<16 hex digits>.note"
// each, made under a ".tmp" name and renamed when whole. Its first line is
// {"root","dir","dirDev","dirIno","name"}: the project, the folder below it
// ("." for the project itself) with its device and inode, and the file's
// name. Once the file exists a second line {"dev","ino"} follows. A writer
// holds a lock (flock) on its note for as long as it writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace varnix {

class WriteNote {
 public:
  // Notes the file `name` that is about to be created in the folder `dirFd`,
  // which is `dir` below the project `root`.
  static Result<WriteNote> before(const std::filesystem::path& root, std::string_view dir, int dirFd,
                                  std::string_view name);
  WriteNote(WriteNote&&) noexcept = default;
  WriteNote& operator=(WriteNote&&) = delete;
  WriteNote(const WriteNote&) = delete;
  // Forgets the note: the file was renamed or removed.
  ~WriteNote();

  // The file was created as the open descriptor `fd`.
  void created(int fd);

 private:
  WriteNote(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::filesystem::path path_;
};

// The folder of the notes.
std::filesystem::path writeNotesDir();

// Removes what crashed writers left in the project `root` (in every project
// when `root` is empty), with their notes. A note whose writer still runs
// stays; a file that is no longer the one noted stays, only its note goes.
void clearWriteLeftovers(const std::filesystem::path& root);

}  // namespace varnix
