/*
 * Reads the arguments a model wrote for a tool call, brings them into the tool's parameter schema
 * and reports the first missing required argument. decodeArguments tries the text as it is, then a
 * JSON string holding the object's text, and last the output of repairJSON. fixArgsFor then runs
 * coerce and missingArgs. It returns the model's own text only when neither repair nor coercion
 * changed anything.
 */
#include "model/fix_args.h"

#include "base/json.h"
#include "base/quote.h"
#include "base/trim.h"
#include "model/coerce.h"
#include "model/repair_json.h"
#include "catalog/catalog.h"

namespace varnix {

namespace {

struct Decoded {
  json object;
  // The text the object was read from when it needed no repair; empty otherwise.
  std::string written;
  // True when the object was read without repairJSON, either directly or from the once-decoded
  // inner string.
  bool unrepaired = false;
};

Result<Decoded> decodeArguments(std::string_view text) {
  // Kept when the text parses but is no object, for example an array. The reported reason never
  // comes from the repair attempt.
  std::string problem = "kein JSON-Objekt";
  auto direct = decodeJson(text);
  if (direct && direct->is_object()) return Decoded{std::move(*direct), std::string(text), true};
  if (!direct) problem = direct.error().text();
  if (direct && direct->is_string()) {
    // Arguments encoded twice: a JSON string holding the object's text.
    std::string inner = direct->get<std::string>();
    auto unwrapped = decodeJson(inner);
    if (unwrapped && unwrapped->is_object()) return Decoded{std::move(*unwrapped), std::move(inner), true};
    if (!unwrapped) problem = unwrapped.error().text();
  }
  // Repair runs on the original text, not on the inner string of a doubly encoded call.
  auto repaired = decodeJson(repairJSON(text));
  if (repaired && repaired->is_object()) return Decoded{std::move(*repaired), "", false};
  return fail("Die Argumente sind kein gültiges JSON (" + problem + "). Aufruf mit gültigem JSON wiederholen");
}

}  // namespace

FixedArgs fixArgs(std::string_view name, std::string_view arguments) {
  auto defs = allDefs();
  const ToolDef* def = findDef(defs, name);
  if (def == nullptr) return {"{}", Error("unbekanntes Werkzeug " + quoteText(name))};
  return fixArgsFor(*def, arguments);
}

FixedArgs fixArgsFor(const ToolDef& definition, std::string_view arguments) {
  // Blank arguments count as an empty object, so a tool without required parameters still runs.
  if (trimSpace(arguments).empty()) arguments = "{}";
  auto decoded = decodeArguments(arguments);
  if (!decoded) return {"{}", decoded.error()};

  const json& schema = definition.Function.Parameters;
  json coerced = coerce(decoded->object, schema);
  std::string encoded = marshalPlain(coerced);
  // The coerced arguments go back along with the failure, as the best that could be made of them.
  if (std::string missing = missingArgs(coerced, schema); !missing.empty()) {
    return {std::move(encoded), Error("Argument " + quoteText(missing) + " fehlt. Aufruf vollständig wiederholen")};
  }
  // The decoded and coerced forms are compared by their plain encoding. Example: if the schema
  // turns {"n":"1"} into an integer, the new encoding is returned. {"n": 1} with its extra space
  // comes back exactly as written.
  if (decoded->unrepaired && marshalPlain(decoded->object) == encoded) return {std::move(decoded->written), {}};
  return {std::move(encoded), {}};
}

}  // namespace varnix
