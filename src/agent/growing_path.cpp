/*
 * Finds the value in possibly unfinished JSON with a regular expression instead of a parser, then
 * decodes only the matched quoted string as JSON so that escapes are resolved.
 */
#include "agent/growing_path.h"

#include <re2/re2.h>

#include "base/json.h"
#include "base/utf8.h"

namespace varnix {

namespace {

constexpr size_t kLookedAt = 2000;
constexpr size_t kShown = 80;

const RE2& keyedStringRe() {
  static const RE2 re(R"re((?s)"(?:path|from|command|query|url)"\s*:\s*("(?:[^"\\]|\\.)*"))re");
  return re;
}

}  // namespace

std::string growingPath(std::string_view partialArguments) {
  const std::string_view head = utf8Head(partialArguments, kLookedAt);
  re2::StringPiece quoted;
  // The pattern needs the closing quote, so a value still being written does not match, and the
  // result stays empty until it is complete.
  if (!RE2::PartialMatch(re2::StringPiece(head.data(), head.size()), keyedStringRe(), &quoted)) return {};
  auto decoded = parseJson(std::string_view(quoted.data(), quoted.size()));
  if (!decoded || !decoded->is_string()) return {};
  return firstLine(decoded->get_ref<const std::string&>(), kShown);
}

}  // namespace varnix
