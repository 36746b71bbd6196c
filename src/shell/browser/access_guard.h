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
