#pragma once
// The one way every store writes a file: a ".tmp" sibling, flushed and synced,
// renamed over the target. Writers of the same file take turns.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace varnix {

Status writeAtomic(const std::filesystem::path& path, std::string_view bytes);

namespace detail {
// Replaces the rename step (tests simulate a file held open by another program).
using RenameFn = std::function<int(const char* from, const char* to)>;
void setRenameForTest(RenameFn fn);
}  // namespace detail

}  // namespace varnix
