#pragma once
// Scanning helpers shared by the readers of written call forms: JSON values
// found by their brackets, call objects of every shape, Python-style calls.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/written_calls/form_readers.h"

namespace varnix::scan {

using Stops = std::initializer_list<std::string_view>;

bool startsAt(std::string_view s, size_t i, std::string_view w);
bool startsAtFolded(std::string_view s, size_t i, std::string_view w);
// Moves `i` past `w` when it stands there.
bool take(std::string_view s, size_t& i, std::string_view w);
// Past any white space, or only spaces and tabs.
size_t skipSpace(std::string_view s, size_t i);
size_t skipBlanks(std::string_view s, size_t i);
bool nameChar(char c);

// The name a cut-off JSON call was heading for.
std::string nameIn(std::string_view s);

struct Value {
  std::optional<json> value;
  size_t end = 0;
  // The text ended inside the value.
  bool cut = false;
};

// The JSON (or Python literal) value opened by the "{" or "[" at `i`, found by
// its matching bracket. With `mend`, a value that a stop token (or the text's
// end right after a closing bracket) interrupts gets its missing brackets.
Value bracketed(std::string_view s, size_t i, Stops stops, bool mend);

// The calls in a call object, a list of them or an object holding them under
// "tool_calls", whatever names the tool ("name", "function", "tool_name",
// "tool", "action", or a nested "function" object) and
// wherever the arguments are ("arguments", "parameters", "args", … or next to
// the name).
std::optional<std::vector<FormCall>> callsOf(const json& v);

// [a(k=v), b(k=v)] or a single a(k=v), keyword arguments only; moves `i` past them.
std::optional<std::vector<FormCall>> pythonCalls(std::string_view s, size_t& i);

// A JSON call (object or list) or Python-style calls at `i`. A JSON value the
// text ends inside sets `cutName` to the tool it was heading for.
std::optional<std::vector<FormCall>> callsAt(std::string_view s, size_t& i, Stops stops, std::string& cutName);

}  // namespace varnix::scan
