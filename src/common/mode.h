#pragma once
// The permission mode of a session: "fragen", "auto" or "plan".
#include <string>
#include <string_view>

namespace varnix {

using Mode = std::string;

inline constexpr std::string_view kModeAsk = "fragen";
inline constexpr std::string_view kModeAuto = "auto";
inline constexpr std::string_view kModePlan = "plan";

inline bool validMode(std::string_view m) { return m == kModeAsk || m == kModeAuto || m == kModePlan; }

}  // namespace varnix
