/*
 * Builds the environment for child processes from this process's own, dropping its own credential
 * variables and any variable that `extra` sets again, then appending `extra`. environmentPointers
 * turns those entries into the null-ended pointer array posix_spawn takes.
 */
#include "platform/child_env.h"

#include <unistd.h>

#include <algorithm>

namespace varnix {

bool isOwnCredentialVariable(std::string_view name) {
  return std::find(kOwnCredentialVariables.begin(), kOwnCredentialVariables.end(), name) !=
         kOwnCredentialVariables.end();
}

std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' takes the whole entry as its name.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (isOwnCredentialVariable(name)) continue;
    // An inherited entry is dropped when `extra` names it, so the appended value is the only one.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) out.push_back(n + "=" + v);
  return out;
}

std::vector<char*> environmentPointers(std::vector<std::string>& entries) {
  std::vector<char*> out;
  out.reserve(entries.size() + 1);
  // The pointers refer into each string's own buffer, which is why `entries` must not change while
  // they are in use.
  for (std::string& e : entries) out.push_back(e.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace varnix
