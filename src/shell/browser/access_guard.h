#pragma once
// Who may talk to the browser shell: a request must carry the token, name the
// listener itself as its host (no DNS rebinding) and, when it says where it
// comes from, come from the pages' own origin.
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

// 256 random bits as 64 hex digits.
std::string newAccessToken();
// A token of that form: 64 lower-case hex digits.
bool validAccessToken(std::string_view token);

struct RequestFacts {
  std::string_view host;
  std::optional<std::string_view> origin;
  // From the query parameter `token` or the header `X-Varnix-Token`.
  std::optional<std::string_view> token;
};

bool requestAllowed(const RequestFacts& facts, std::string_view token, int port);

}  // namespace varnix
