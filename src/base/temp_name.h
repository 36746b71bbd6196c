#pragma once
// The hidden sibling a project file is written to before it replaces the file:
// ".<name>.varnix-<12 hex digits>". The tools never show such a file, git as
// varnix runs it leaves it out, and one left behind by a crash is removed
// through the note made before it was created.
#include <string>
#include <string_view>

namespace varnix {

std::string tempSiblingName(std::string_view name);
bool isTempSiblingName(std::string_view name);

}  // namespace varnix
