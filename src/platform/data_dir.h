#pragma once
#include <filesystem>

namespace varnix {

// The folder below which every store lives: the user's configuration folder
// joined with "varnix", or the relative "varnix" when there is none.
std::filesystem::path dataDir();

}  // namespace varnix
