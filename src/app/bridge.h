#pragma once
// Every method the pages may call on the backend, by name: the arguments as
// a JSON array in, the value out, or the error text the page's promise is
// rejected with. All window shells use this one table.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace varnix {

class App;

using BridgeMethod = std::function<Result<nlohmann::ordered_json>(App&, const json& args)>;

const std::map<std::string, BridgeMethod, std::less<>>& bridgeMethods();

// Unknown methods and arguments of the wrong number or type give an error.
Result<nlohmann::ordered_json> callBridge(App& app, std::string_view method, const json& args);

}  // namespace varnix
