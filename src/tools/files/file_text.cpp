/*
 * Formats byte counts for people, counts text lines, restates file-opening failures with the path
 * the model gave, and checks before a write that a file on disk still holds the text read earlier.
 */
#include "tools/files/file_text.h"

#include <algorithm>
#include <cstdio>

#include "base/file_read.h"

namespace varnix {

std::string humanSize(int64_t bytes) {
  char buf[64];
  // From 1048576 up the size is shown in MB, below 1024 as whole bytes, and in between in KB; for
  // example 1536 gives "1.5 KB" and 1048575 gives "1024.0 KB".
  if (bytes > 1048575) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  } else if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  }
  return buf;
}

int countLines(std::string_view text) {
  if (text.empty()) return 0;
  // One trailing line break is dropped before counting, so "a\nb\n" gives 2 and "\n" gives 1.
  if (text.back() == '\n') text.remove_suffix(1);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

Error toolFileError(std::string_view given, const Error& opening) {
  // Only failures that carry an errno code are rewritten with the given path; every other error
  // passes through unchanged.
  if (const Errno* code = opening.payload<Errno>()) return beneathError(given, code->code);
  return opening;
}

Status unchanged(const BeneathPath& file, std::string_view before, bool existed) {
  auto now = readFileBeneath(file);
  // When the file did not exist before, any successful read now counts as a change.
  const bool same = existed ? (now && *now == before) : !now;
  if (!same) return fail("Die Datei wurde inzwischen geändert. Neu lesen und noch einmal versuchen");
  return {};
}

}  // namespace varnix
