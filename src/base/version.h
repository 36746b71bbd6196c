/*
 * The program's version, kept as one dotted string constant.
 */
#pragma once
#include <string_view>

namespace varnix {
inline constexpr std::string_view kVersion = "0.12.4";
}
