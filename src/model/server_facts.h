#pragma once
// Reading a server's context size from its answers, apart from asking for them.
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "model/model_info.h"

namespace varnix {

// The most a server's model list may hold.
inline constexpr size_t kModelListLimit = 2 * 1024 * 1024;

// The facts of a "/props" answer; nothing when it names no context size.
std::optional<ServerFacts> factsFromProps(const json& props);
// The context size of `model` in a model list with "max_model_len" entries
// (any entry's when the list has exactly one); nothing when none says.
std::optional<ServerFacts> factsFromModelList(const json& list, std::string_view model);

}  // namespace varnix
