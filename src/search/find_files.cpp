/*
 * Lists the project files whose relative path matches a glob, or whose name alone matches when the
 * pattern has no slash or backslash. The tree is walked once and the walk stops at kFindMaxFiles
 * hits or on cancellation; the hits are sorted and joined one per line.
 */
#include "search/find_files.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "search/glob_regexp.h"
#include "search/project_path.h"
#include "search/walk.h"

namespace varnix {

Result<std::string> findFiles(const Context& ctx, const std::filesystem::path& root, std::string_view pattern) {
  if (pattern.empty()) return fail("pattern fehlt");
  auto re = globToRegexp(pattern);
  if (!re) return fail(re.error());
  // A pattern without a folder part also matches a file's name on its own.
  const bool nameAlone = pattern.find_first_of("/\\") == std::string_view::npos;
  const std::string rootText = normalRoot(root);

  std::atomic<bool> stop = false;
  // The hook sets stop when the context is cancelled; the walk callback reads it and returns
  // false, which ends the walk.
  CancelHook hook(ctx, [&] { stop.store(true, std::memory_order_relaxed); });
  std::vector<std::string> found;
  walk(rootText, [&](std::string_view path, std::string_view name) {
    if (stop.load(std::memory_order_relaxed)) return false;
    std::string rel = relPath(rootText, path);
    if (RE2::FullMatch(rel, **re) || (nameAlone && RE2::FullMatch(name, **re))) found.push_back(std::move(rel));
    // Returning false ends the walk once the limit is reached; the limit note is appended below.
    return found.size() < kFindMaxFiles;
  });
  // A cancelled search fails rather than return a partial list.
  if (ctx.done()) return fail(*ctx.err());
  if (found.empty()) return std::string("Keine Dateien gefunden.");
  std::sort(found.begin(), found.end());
  std::string out;
  for (const std::string& rel : found) {
    if (!out.empty()) out += '\n';
    out += rel;
  }
  if (found.size() == kFindMaxFiles) out += "\n... (Limit erreicht, Muster eingrenzen)";
  return out;
}

}  // namespace varnix
