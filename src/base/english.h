#pragma once
// The one process-wide switch for texts the backend itself holds in German
// and English: on exactly when the settings' language is "en".
#include <string_view>

namespace varnix {

bool english();
void setEnglish(bool on);

// The German or the English text, as the switch says.
inline std::string_view inLanguage(std::string_view german, std::string_view english_) {
  return english() ? english_ : german;
}

}  // namespace varnix
