#pragma once
// Finding the text an edit replaces, forgiving the usual copying slips.
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnix {

struct Located {
  std::string oldText;
  std::string newText;
  int count = 0;
};

// Where `old` stands in `text`: exactly; else with the line numbers of the
// reading tool removed from both texts; else line by line ignoring blanks at
// line ends, which yields the file's own lines when they match at one place.
Located locate(std::string_view text, std::string_view old, std::string_view replacement);

struct Edited {
  std::string text;
  int count = 0;
};

// `text` with the located old text replaced; it must occur once unless `replaceAll`.
Result<Edited> applyEdit(std::string_view text, std::string_view old, std::string_view replacement, bool replaceAll);

}  // namespace varnix
