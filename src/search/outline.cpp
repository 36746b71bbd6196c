/*
 * Builds short declaration outlines of files from recent tool calls. outline reads one file
 * through the resolver, drops the CR of each CRLF pair, and lists every line the declaration
 * expression matches with its 1-based number. outlines walks the history newest first, takes read,
 * write and edit calls, outlines each distinct path once and joins the results while the byte
 * budget lasts.
 */
#include "search/outline.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "search/small_file.h"

namespace varnix {

namespace {

const RE2& declaration() {
  // Compiled once, on first use, as a function-local static.
  static const RE2 re(kDeclarationPattern);
  return re;
}

bool outlinedTool(std::string_view name) {
  return name == "edit_file" || name == "read_file" || name == "multi_edit" || name == "write_file";
}

// The "path" argument of a tool call; empty when the arguments do not decode.
std::string pathArgument(const std::string& arguments) {
  auto args = parseJson(arguments);
  if (!args) return {};
  // A missing or non-string "path" member gives an empty path, which the caller skips.
  return memberString(*args, "path").value_or("");
}

}  // namespace

std::string outline(const ResolvePath& resolve, std::string_view path, size_t limit) {
  auto file = resolve(path);
  if (!file) return {};
  SmallFileReader reader;
  const auto data = reader.read(file->c_str(), kOutlineMaxFileSize);
  if (!data || isBinary(*data)) return {};

  std::string text(*data);
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays in the line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);

  // The count is the number of newlines plus one, so "a\nb\n" reports 3.
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  std::string out(path);
  out += " (" + std::to_string(lines) + " Zeilen)";
  size_t number = 0;
  // Using <= also visits the segment after the last newline, even when it is empty.
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + begin, end - begin);
    ++number;
    begin = end + 1;
    if (!RE2::PartialMatch(line, declaration())) continue;
    // The length is checked before each line is added, so the result can pass `limit` by the last
    // line appended.
    if (out.size() > limit) {
      out += "\n  …";
      break;
    }
    out += "\n  " + std::to_string(number) + ": " + firstLine(trimSpace(line), kOutlineMaxLineShown);
  }
  return out;
}

std::string outlines(const ResolvePath& resolve, const std::vector<Message>& messages, int64_t budget) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    // Both the file count and the budget are checked once per message, before its calls.
    if (kept.size() >= kOutlinesMaxFiles || budget <= kOutlinesMinBudget) break;
    for (const ToolCall& call : m->ToolCalls) {
      if (!outlinedTool(call.Function.Name)) continue;
      std::string path = pathArgument(call.Function.Arguments);
      // Paths are deduplicated by the string the model gave, not by the resolved file.
      if (path.empty() || !seen.insert(path).second) continue;
      // The budget may run below zero within one message; no limit is smaller than none left.
      const int64_t limit = std::clamp<int64_t>(budget, 0, kOutlineMaxLength);
      std::string text = outline(resolve, path, static_cast<size_t>(limit));
      if (text.empty()) continue;
      // The budget shrinks by the real size of each outline, not by its limit.
      budget -= static_cast<int64_t>(text.size());
      kept.push_back(std::move(text));
    }
  }
  std::string out;
  for (const std::string& text : kept) {
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

}  // namespace varnix
