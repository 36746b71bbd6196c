#pragma once
// Text made safe to stand inside HTML, as element content or a quoted attribute.
#include <string>
#include <string_view>

namespace varnix {

std::string htmlEscape(std::string_view text);

}  // namespace varnix
