#pragma once
#include <string>

namespace varnix {

inline constexpr std::string_view kBlockedText =
    "Dieser Ordner ist zu allgemein. Leg für dein Projekt einen eigenen Ordner an.";

// kBlockedText when the folder is too general for versions of its own (the
// root, the home folder or above it, the usual collecting folders below it);
// else empty.
std::string blockedFolder(const std::string& folder);

}  // namespace varnix
