/*
 * Runs a line search below a project path and formats hits as "path:line: text". The pattern,
 * start path and optional name glob are checked first, then the walk starts. Each thread gets its
 * own worker with its own scanner and reader, and take appends results in walk order until the hit
 * limit. Cancelling the context sets `stop`, which the walk and each scanner poll.
 */
#include "search/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "search/line_scan.h"
#include "search/name_glob.h"
#include "search/ordered_scan.h"
#include "search/small_file.h"

namespace varnix {

namespace {

constexpr std::string_view kHitLimitNote = "... (Trefferlimit erreicht, Suche eingrenzen)\n";

// Clamping to 2..12 before subtracting gives 1 to 11 helpers, even when hardware_concurrency
// reports 0.
unsigned helperThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 12u) - 1; }

// Adds the "path:line: text" line of one hit.
void addHit(ScanResult& out, std::string_view rel, size_t number, std::string_view line) {
  std::string_view text = trimSpace(line);
  out.lines += rel;
  out.lines += ':';
  out.lines += std::to_string(number);
  out.lines += ": ";
  if (text.size() > kSearchMaxLineShown) {
    out.lines += utf8Head(text, kSearchMaxLineShown);
    out.lines += "…";
  } else {
    out.lines += text;
  }
  out.lines += '\n';
  // ends records the offset just past the newline, which take uses to split lines.
  out.ends.push_back(static_cast<uint32_t>(out.lines.size()));
}

}  // namespace

Result<std::string> search(const Context& ctx, const std::filesystem::path& root, const ResolvePath& resolve,
                           const SearchRequest& request) {
  auto pattern = LinePattern::compile(request.pattern, request.ignoreCase);
  if (!pattern) return fail(pattern.error());
  auto start = resolve(request.path);
  if (!start) return fail(start.error());
  std::optional<NameGlob> glob;
  if (!request.fileGlob.empty()) glob.emplace(request.fileGlob);
  const std::string rootText = normalRoot(root);

  std::atomic<bool> stop = false;
  CancelHook hook(ctx, [&] { stop.store(true, std::memory_order_relaxed); });

  ScanOptions options;
  options.threads = helperThreads();
  options.maxLines = kSearchMaxHits;
  // The glob is captured by reference and outlives the scan, which finishes inside this function.
  if (glob) options.wanted = [&](std::string_view name) { return glob->matches(name); };
  // Each thread compiles its own expressions and keeps its own buffer.
  options.makeWorker = [&]() -> ScanOptions::Work {
    // Held through shared_ptr so the returned lambda stays copyable, as std::function requires.
    auto scanner = std::make_shared<LineScanner>(*pattern);
    auto reader = std::make_shared<SmallFileReader>();
    return [&, scanner, reader](const std::string& path, size_t room, ScanResult& out) {
      const auto data = reader->read(path.c_str(), kSearchMaxFileSize);
      if (!data || isBinary(*data)) return;
      std::string rel;  // only for files with hits
      size_t counted = 0, number = 1;
      scanner->scan(*data, [&](size_t begin, size_t end) {
        if (rel.empty()) rel = relPath(rootText, path);
        number += countNewlines(data->substr(counted, begin - counted));
        counted = begin;
        addHit(out, rel, number, data->substr(begin, end - begin));
        // Returning false ends this file's scan once its run has no room left or the search is
        // stopped.
        return out.ends.size() < room && !stop.load(std::memory_order_relaxed);
      });
    };
  };

  std::string out;
  size_t hits = 0;
  // Adds a file's hits in walk order; false once the hit limit is reached.
  const auto take = [&](const ScanResult& file) {
    size_t from = 0;
    for (const uint32_t end : file.ends) {
      out.append(file.lines, from, end - from);
      from = end;
      // The note is added once, right after the last allowed hit, and walking ends.
      if (++hits == kSearchMaxHits) {
        out += kHitLimitNote;
        return false;
      }
    }
    return true;
  };

  const std::string startText = start->string();
  struct stat st {};
  // A start path that cannot be stat'ed, or is neither folder nor regular file, yields no hits.
  if (::stat(startText.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      orderedScan(startText, options, stop, take);
    } else if (S_ISREG(st.st_mode) && (!glob || glob->matches(start->filename().string()))) {
      ScanResult file;
      // A single file is scanned on this thread with the full hit limit as its room.
      options.makeWorker()(startText, kSearchMaxHits, file);
      take(file);
    }
  }
  // A cancelled context turns the outcome into its error, even if hits were found.
  if (ctx.done()) return fail(*ctx.err());
  if (hits == 0) return std::string("Keine Treffer.");
  return out;
}

}  // namespace varnix
