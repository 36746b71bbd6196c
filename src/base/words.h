#pragma once
// Text written as one line: runs of white space as one space, a list with a
// separator between its items.
#include <span>
#include <string>
#include <string_view>

namespace varnix {

// The words of `text` (split at ASCII white space) separated by single spaces.
std::string collapseSpace(std::string_view text);

// The items with `separator` between each two.
std::string joined(std::span<const std::string> items, std::string_view separator);

}  // namespace varnix
