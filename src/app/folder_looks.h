#pragma once
// Whether the listed project folders still exist and keep versions, asked in
// parallel with a time limit, so that a slow network drive cannot hold up the list.
#include <chrono>
#include <vector>

#include "store/projects.h"

namespace varnix {

// Sets `Missing` and `Git` of every item whose answer comes within `limit`;
// the others keep false. Late tests finish on their own.
void lookAt(std::vector<ProjectInfo>& items, std::chrono::milliseconds limit);

}  // namespace varnix
