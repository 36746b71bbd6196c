#pragma once
// What `varnix exec` says when no model server is set up yet.
#include <string>
#include <vector>

#include "base/json.h"

namespace varnix {

// True when the profile named `profile` in the settings (their JSON form) is
// the hosted account without a key, and no environment variable or option
// names another server or a key.
bool needsSetup(const json& settings, const std::string& profile, bool serverGiven, bool keyGiven);

// The German text for that case: the servers found ({"servers": [...]}, as
// the bridge's LocalServers gives them), each with the exact command that
// uses it, or how to get a server when none runs. `args` are the words that
// followed "varnix exec"; `ports` those that were searched. No line end at the end.
std::string setupAdvice(const json& found, const std::vector<std::string>& args, const std::vector<int>& ports);

// A word as a POSIX shell reads it back unchanged.
std::string shellWord(const std::string& word);

}  // namespace varnix
