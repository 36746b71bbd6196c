#pragma once
// The files of frontend/pages as they were when the program was built, by their
// path below that folder ("/"-separated).
#include <map>
#include <string_view>

namespace varnix {

const std::map<std::string_view, std::string_view>& embeddedPages();

}  // namespace varnix
