#pragma once
// A project file write that dies halfway, as under kill -9: a child process
// notes and creates the temporary sibling, writes part of it and ends
// without tidying up.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/temp_name.h"
#include "store/write_notes.h"

namespace varnix::testing {

// The name of the sibling left in `root`/`dir` ("." for the project itself),
// holding `part`; empty when the child failed.
inline std::string leaveCrashedWrite(const std::filesystem::path& root, const std::string& dir, const std::string& file,
                                     const std::string& part) {
  const std::string name = tempSiblingName(file);
  const pid_t child = ::fork();
  if (child == 0) {
    const int dirFd = ::open((root / dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto note = WriteNote::before(root, dir, dirFd, name);
    if (!note) ::_exit(1);
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    note->created(fd);
    if (::write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size())) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return name;
}

}  // namespace varnix::testing
