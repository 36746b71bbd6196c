#pragma once
// The project walk shared by the search tools: depth-first, every folder's
// entries in byte order of their names, dependency and tool folders left out.
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

namespace varnix {

// Folders below the start that the walk never enters (compared exactly, case included).
inline constexpr std::array<std::string_view, 8> kSkippedFolders = {
    ".git", "node_modules", ".venv", "venv", "__pycache__", ".next", ".idea", ".vs"};

bool isSkippedFolder(std::string_view name);

// Receives every regular file: its path (the start joined with the names below
// it) and its name. Both views live only for the call. Returning false ends the walk.
using WalkVisit = std::function<bool(std::string_view path, std::string_view name)>;

// Walks the tree below `start`; when `start` is a file, visits only that file.
// Entries that cannot be read, links and special files are passed over silently.
void walk(const std::filesystem::path& start, const WalkVisit& visit);

}  // namespace varnix
