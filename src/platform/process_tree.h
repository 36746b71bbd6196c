#pragma once
// Finding every descendant of a started program, also those that left its
// process group with setsid: each program gets an environment entry of its
// own, which every process it starts inherits.
#include <string>
#include <string_view>

namespace varnix {

// "VARNIX_PROZESSBAUM=<random hex>": unique per started program.
std::string newTreeMark();

// Kills every process of this user whose environment holds `mark`, round
// after round until none is left (a process may fork while the rounds run).
void killMarkedTree(std::string_view mark);

}  // namespace varnix
