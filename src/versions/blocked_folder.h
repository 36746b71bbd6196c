#pragma once
#include <string>

namespace varnix {

inline constexpr std::string_view kBlockedText =
    "Dieser Ordner ist zu allgemein. Leg für dein Projekt einen eigenen Ordner an.";

// kBlockedText when the folder is too general for versions of its own (the
// root, /home, /tmp, the home folder or above it, the usual collecting
// folders below it, those the desktop names in the user's language among
// them); else empty.
std::string blockedFolder(const std::string& folder);

}  // namespace varnix
