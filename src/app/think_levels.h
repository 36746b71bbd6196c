#pragma once
// The thinking levels a session may use, most thorough first; empty lets the
// model decide how long to think.
#include <algorithm>
#include <array>
#include <string_view>

namespace varnix {

inline constexpr std::array<std::string_view, 4> kThinkLevels = {"", "medium", "low", "none"};

inline bool validThink(std::string_view level) {
  return std::find(kThinkLevels.begin(), kThinkLevels.end(), level) != kThinkLevels.end();
}

}  // namespace varnix
