/*
 * Builds a short label from a tool call's JSON arguments: a string "from" wins, otherwise the
 * first non-empty string among a fixed list of keys, checked in that list's order.
 */
#include "store/session_call_summary.h"

#include <array>

#include "base/json.h"
#include "base/utf8.h"

namespace varnix {

namespace {

// The order decides: when both "command" and "path" are present, the command is shown.
constexpr std::array<std::string_view, 10> kSummaryKeys = {"command", "pattern", "path",     "url",  "query",
                                                           "message", "id",      "question", "name", "group"};

std::string printed(const json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  // Other values are dumped as compact JSON, with broken UTF-8 replaced instead of throwing.
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string summarize(std::string_view arguments) {
  json args = json::parse(arguments, nullptr, false);
  if (!args.is_object()) return {};
  // Only "from" must be a string; a missing "to" leaves the right side empty, and a non-string one
  // shows as its JSON text.
  if (auto from = args.find("from"); from != args.end() && from->is_string()) {
    auto to = args.find("to");
    return from->get<std::string>() + " → " + printed(to == args.end() ? nullptr : &*to);
  }
  for (std::string_view key : kSummaryKeys) {
    auto value = args.find(key);
    if (value == args.end() || !value->is_string()) continue;
    const std::string& text = value->get_ref<const std::string&>();
    if (!text.empty()) return firstLine(text, 100);
  }
  return {};
}

}  // namespace varnix
