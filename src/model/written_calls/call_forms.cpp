#include "model/written_calls/call_forms.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/trim.h"
#include "catalog/catalog.h"
#include "model/written_calls/call_id.h"
#include "model/fix_args.h"
#include "model/written_calls/form_readers.h"
#include "model/tool_name.h"

namespace varnix {

namespace {

// What may stand after a call: the end tokens of the model lines, which some
// servers leave in the text.
constexpr std::array<std::string_view, 12> kEndTokens = {
    "<|eot_id|>", "<|eom_id|>", "<|im_end|>", "</s>",        "<|call|>",          "<|end|>",
    "<|return|>", "<|endoftext|>", "<end_of_turn>", "<|END_OF_TURN_TOKEN|>", "<｜end▁of▁sentence｜>", "<eos>",
};

// Nothing but end tokens (and the ReAct loop's "Observation:") follows.
bool lastAct(std::string_view rest, bool observationMayFollow) {
  rest = trimSpace(rest);
  while (!rest.empty()) {
    bool dropped = false;
    for (auto token : kEndTokens) {
      if (rest.starts_with(token)) {
        rest = trimSpace(rest.substr(token.size()));
        dropped = true;
      }
    }
    if (!dropped) return observationMayFollow && rest == "Observation:";
  }
  return true;
}

// The arguments fit the tool: they can be read, nothing required is missing
// and every member is one of the tool's parameters (after the aliases).
bool fitsSchema(const std::string& name, const std::string& args) {
  const auto defs = allDefs();
  const ToolDef* def = findDef(defs, name);
  if (def == nullptr) return false;
  FixedArgs fixed = fixArgsFor(*def, args);
  if (fixed.Failure) return false;
  auto object = parseJson(fixed.Arguments);
  if (!object || !object->is_object()) return false;
  const json* properties = findMember(def->Function.Parameters, "properties");
  for (const auto& [key, value] : object->items()) {
    if (properties == nullptr || !properties->is_object() || !properties->contains(key)) return false;
  }
  return true;
}

// The calls with their names normalised, or nothing when one names no tool
// or, in a form without tokens of its own, does not fit its tool.
std::optional<std::vector<ToolCall>> checked(const FormRead& form) {
  std::vector<ToolCall> calls;
  for (const FormCall& c : form.calls) {
    std::string name = toolName(c.name);
    if (isBuiltinTool(name)) {
      if (!form.strong && !fitsSchema(name, c.args)) return std::nullopt;
    } else if (!form.strong || !isAddedTool(name)) {
      return std::nullopt;
    }
    ToolCall call;
    call.ID = newCallID(calls.size());
    call.Type = "function";
    call.Function.Name = std::move(name);
    call.Function.Arguments = c.args;
    calls.push_back(std::move(call));
  }
  return calls;
}

bool ownMarker(std::string_view text) {
  return std::any_of(kCallMarkers.begin(), kCallMarkers.end(), [&](std::string_view m) { return text.starts_with(m); });
}

bool knownTool(std::string_view name) {
  std::string normal = toolName(name);
  return isBuiltinTool(normal) || isAddedTool(normal);
}

}  // namespace

std::optional<TextCalls> formCalls(std::string_view content) {
  LinePlace place;
  size_t next = 0;  // a form already read ends here
  for (size_t at = 0; at < content.size(); ++at) {
    // A call never starts inside a code block that is still open.
    if (at >= next && !place.inCode()) {
      if (auto form = readForm(content, at, place)) {
        if (!form->cutName.empty() || (form->strong && form->calls.empty())) {
          if (!knownTool(form->cutName)) return std::nullopt;
          return TextCalls{std::string(trimSpace(content.substr(0, at))), {}, Error("unvollständiger Aufruf")};
        }
        if (lastAct(content.substr(form->end), form->observationMayFollow)) {
          if (auto calls = checked(*form)) {
            return TextCalls{std::string(trimSpace(content.substr(0, at))), std::move(*calls), {}};
          }
        } else if (ownMarker(content.substr(at))) {
          // Our own markers followed by anything that is no call: the reply
          // talks about its calls, and none of them is run.
          return std::nullopt;
        }
        next = std::max(at + 1, form->end);
      }
    }
    place.step(content[at]);
  }
  return std::nullopt;
}

}  // namespace varnix
