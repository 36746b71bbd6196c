#pragma once
// The environment of every program varnix starts: this process's own, less
// the credentials varnix reads for itself. A command, a plugin, git or the
// headless browser runs what the project or the model wrote, and must not be
// able to read the model key from its environment.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnix {

// Variables varnix reads as its own credentials. GITHUB_TOKEN and GH_TOKEN are
// not among them: varnix never reads them, they belong to the user's tools.
// VARNIX_BROWSER_TOKEN hands the browser page's token to the program that
// replaces this one after an update.
inline constexpr std::array<std::string_view, 2> kOwnCredentialVariables = {"VARNIX_API_KEY", "VARNIX_BROWSER_TOKEN"};

bool isOwnCredentialVariable(std::string_view name);

// "NAME=value" entries: this process's environment without the own
// credentials, with `extra` set on top (a name given there wins).
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra = {});

// Pointers into `entries`, ended by a null pointer, as posix_spawn takes them;
// valid while `entries` stays unchanged.
std::vector<char*> environmentPointers(std::vector<std::string>& entries);

}  // namespace varnix
