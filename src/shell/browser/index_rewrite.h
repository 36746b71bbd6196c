#pragma once
// The start page as the browser shell serves it: the bridge script comes
// first, and every reference to a file of the pages carries the access token,
// so the browser's own loading of scripts and styles passes the guard.
#include <string>
#include <string_view>

namespace varnix {

std::string withBridge(std::string_view html, std::string_view token);

}  // namespace varnix
