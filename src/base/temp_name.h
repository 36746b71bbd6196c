#pragma once
// The hidden sibling a project file is written to before it replaces the file:
// ".<name>.varnix-<12 hex digits>". The tools never show such a file, and one
// left behind by a crash is removed once nobody writes it any more.
#include <string>
#include <string_view>

namespace varnix {

std::string tempSiblingName(std::string_view name);
bool isTempSiblingName(std::string_view name);

// Marks an open temporary file as being written; the mark ends with the descriptor.
void markWriting(int fd);

// Removes the leftover temporary siblings in the folder `dirFd`: only names of
// our form, only regular files, only when no writer holds them and they are
// older than a few seconds. Everything else stays untouched.
void removeStaleTempSiblings(int dirFd);

}  // namespace varnix
