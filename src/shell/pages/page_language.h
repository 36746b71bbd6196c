#pragma once
// The start page as the shells serve it names the settings' language on its
// root element (data-lang="en"), so that the page draws in that language from
// the first frame instead of guessing and reloading once it has asked.
#include <string>
#include <string_view>

namespace varnix {

// `html` with data-lang on its <html> element; unchanged for a language other
// than "de" and "en" (none chosen yet: the page guesses) or without that element.
std::string withLanguage(std::string_view html, std::string_view lang);

}  // namespace varnix
