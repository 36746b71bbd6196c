// repairJSON, coerce and fixArgs: arguments for a built-in tool, or for a
// plugin tool whose parameter schema is as arbitrary as the arguments.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"
#include "fuzz_check.h"
#include "model/coerce.h"
#include "model/fix_args.h"
#include "model/repair_json.h"

using namespace varnix;

namespace {

void checkFixed(const ToolDef& def, std::string_view arguments) {
  const FixedArgs fixed = fixArgsFor(def, arguments);
  const json args = json::parse(fixed.Arguments, nullptr, false);
  fuzz::check(!args.is_discarded(), "repaired arguments are JSON");
  if (!fixed.Failure) fuzz::check(missingArgs(args, def.Function.Parameters).empty(), "no required argument missing");
}

}  // namespace

// An even first byte picks a built-in tool for the arguments that follow; an
// odd one reads a plugin's schema up to the first line break, then the arguments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::vector<ToolDef> builtins = allDefs("bash");
  const std::string_view rest = fuzz::text(data + 1, size - 1);

  (void)repairJSON(rest);
  if ((data[0] & 1) == 0) {
    const ToolDef& def = builtins[data[0] / 2 % builtins.size()];
    if (auto value = decodeRepaired(rest)) (void)coerce(*value, def.Function.Parameters);
    checkFixed(def, rest);
    return 0;
  }
  const size_t cut = rest.find('\n');
  if (cut == std::string_view::npos) return 0;
  const json schema = json::parse(rest.substr(0, cut), nullptr, false);
  if (schema.is_discarded()) return 0;
  const std::string_view arguments = rest.substr(cut + 1);
  if (auto value = decodeRepaired(arguments)) (void)missingArgs(coerce(*value, schema), schema);
  ToolDef plugin;
  plugin.Function.Name = "plugin_fuzz";
  plugin.Function.Parameters = schema;
  checkFixed(plugin, arguments);
  return 0;
}
