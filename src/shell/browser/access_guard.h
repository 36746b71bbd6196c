#pragma once
// Who may talk to the browser shell: a request must name the listener itself
// as its host (no DNS rebinding), come from the pages' own origin when it
// says where it comes from, and carry the token.
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

// A token as the shell makes them (64 lower-case hex digits), e.g. one handed
// on to the program that an update restarts.
bool validAccessToken(std::string_view token);

// A page file may be asked for below the token ("/<token>/main.js"): the
// imports of a module, relative to its address, then carry the token too.
struct PathToken {
  std::string_view token;
  // The file's path, from the "/" after the token on.
  std::string_view rest;
};

// Nothing when the path does not start with a folder shaped like a token.
std::optional<PathToken> splitPathToken(std::string_view path);

struct RequestFacts {
  std::string_view host;
  std::optional<std::string_view> origin;
  // From the query parameter `token` or the header `X-Varnix-Token`.
  std::optional<std::string_view> token;
};

// Own host and, when given, own origin; the token is not looked at (the start
// page trades a one-time code for it).
bool ownPlace(const RequestFacts& facts, int port);

bool requestAllowed(const RequestFacts& facts, std::string_view token, int port);

}  // namespace varnix
