#pragma once
// A large, source-like project tree for the search benchmark: many folders of
// code and text files, a few binary files, a few files above the search size
// limit, and the dependency and tool folders the walk leaves out.
#include <cstdint>
#include <filesystem>
#include <string>

namespace varnix::bench {

struct TreeFacts {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Builds the tree below `root` unless a finished one with the same layout is
// there already. Nothing the generator writes contains kAbsentWord.
TreeFacts ensureTree(const std::filesystem::path& root);

// Never written into the tree: a search for it reads every file.
inline constexpr const char* kAbsentWord = "qxzv_unfindable_symbol";
// Written into most files: a search for it stops at the hit limit at once.
inline constexpr const char* kCommonWord = "return";

}  // namespace varnix::bench
