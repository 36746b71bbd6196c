#pragma once
// The search services behind web_search, each asked in its own public form.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnix {

struct SearchHit {
  std::string Title;
  std::string URL;
  std::string Text;
};

// GET through the web client; the body of a status 200.
Result<std::string> searchRequest(const Context& ctx, bool local, const std::string& address,
                                  const std::vector<std::pair<std::string, std::string>>& headers);
Result<std::vector<SearchHit>> searchDuck(const Context& ctx, std::string_view endpoint, std::string_view query);
Result<std::vector<SearchHit>> searchSearx(const Context& ctx, std::string_view server, std::string_view query);
Result<std::vector<SearchHit>> searchBrave(const Context& ctx, std::string_view endpoint, std::string_view key,
                                           std::string_view query);
Result<std::vector<SearchHit>> searchHome(const Context& ctx, std::string_view query, std::string_view home,
                                          std::string_view token);
// The account search answers; at most 3 seconds.
bool searchReady(const Context& ctx, std::string_view home, std::string_view token);

// A query value: unreserved characters kept, space as "+", the rest "%XX".
std::string queryEscape(std::string_view s);

}  // namespace varnix
