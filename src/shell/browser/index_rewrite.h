#pragma once
// The start page as the browser shell serves it: the bridge script comes
// first, and every reference to a file of the pages lies below the access
// token ("<token>/main.js"), so the browser's own loading of scripts, styles
// and the modules they import passes the guard.
#include <string>
#include <string_view>

namespace varnix {

std::string withBridge(std::string_view html, std::string_view token);

}  // namespace varnix
