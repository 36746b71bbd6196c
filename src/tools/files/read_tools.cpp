/*
 * Implements the model's list_dir and read_file tools, both answering with plain text. Listing
 * resolves the path through the toolbox, leaves out temporary sibling files, puts folders first
 * and shows at most 1000 names. Reading opens the file beneath the project, refuses folders,
 * special, binary and oversized files, hands pictures to the toolbox, and prints a numbered window
 * of lines that fits the toolbox's output budget, with notes on how to continue.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/temp_name.h"
#include "base/utf8.h"
#include "tools/files/file_text.h"
#include "tools/files/file_tools.h"
#include "tools/pictures/pictures.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

constexpr int64_t kReadLimit = 5242880;
constexpr int64_t kDefaultLines = 2000;
constexpr size_t kLineLimit = 2000;
constexpr size_t kListLimit = 1000;

struct Entry {
  std::string name;
  std::string lower;
  bool folder = false;
  int64_t size = 0;
};

}  // namespace

Result<std::string> listDir(Toolbox& tb, const std::string& path) {
  auto dir = tb.resolve(path);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  // An error while opening or stepping through the folder fails the whole listing; no entry is
  // skipped.
  if (ec) return fail(errnoError("Ordner " + path + " lesen", ec.value()));
  std::vector<Entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(errnoError("Ordner " + path + " lesen", ec.value()));
    Entry e;
    e.name = it->path().filename().string();
    // Names that isTempSiblingName accepts are left out of both the listing and the remaining
    // count.
    if (isTempSiblingName(e.name)) continue;
    e.lower = toLower(e.name);
    struct stat st {};
    // lstat does not follow links, so a link to a folder is listed as a file with the link's own
    // size; when it fails the entry stays a file of size 0.
    if (::lstat(it->path().c_str(), &st) == 0) {
      e.folder = S_ISDIR(st.st_mode);
      e.size = st.st_size;
    }
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return std::string("(leer)");
  // Names equal after lower-casing are ordered by their exact bytes, so the order never depends on
  // the folder's own order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
  });
  std::string out;
  const size_t shown = std::min(entries.size(), kListLimit);
  for (size_t i = 0; i < shown; ++i) {
    const Entry& e = entries[i];
    if (!out.empty()) out += '\n';
    out += e.folder ? e.name + "/" : e.name + " (" + humanSize(e.size) + ")";
  }
  // For 1200 entries this prints 1000 lines and then "... (200 weitere)".
  if (entries.size() > shown) out += fmt::format("\n... ({} weitere)", entries.size() - shown);
  return out;
}

Result<std::string> readFile(Toolbox& tb, const std::string& path, int64_t offset, int64_t limit) {
  auto file = tb.resolve(path);
  if (!file) return fail(file.error());
  auto opened = openFileBeneath(tb.beneath(*file));
  if (!opened) return fail(toolFileError(path, opened.error()));
  if (opened->folder()) return fail(path + " ist ein Ordner, list_dir verwenden");
  if (!opened->regular()) return fail(path + " ist keine normale Datei");
  // The picture test comes before the size limit, so a picture of any size goes to readPicture.
  if (isPicture(*file)) return tb.readPicture(*file);
  if (opened->size > kReadLimit) return fail(path + " ist zu groß (" + humanSize(opened->size) + "), search verwenden");
  auto bytes = readOpened(*opened, *file, kReadLimit + 1);
  if (!bytes) return fail(bytes.error());
  if (isBinary(*bytes)) return fail(path + " ist eine Binärdatei");
  if (bytes->empty()) return std::string("(leere Datei)");

  std::string_view text = *bytes;
  // One trailing line break is dropped so it does not yield an empty last line: "a\nb\n" has 2
  // lines.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const int64_t total = static_cast<int64_t>(lines.size());
  if (offset < 1) offset = 1;
  if (total < offset) return fail(fmt::format("Datei hat nur {} Zeilen", total));
  // A huge limit must not overflow: the last line is the smaller of both ends.
  const int64_t wanted = limit > 0 ? limit : kDefaultLines;
  // With offset 10, limit 5 and 100 lines, 4 < 90 gives last = 14; with limit at the int64 maximum
  // the comparison picks total without computing offset plus limit.
  const int64_t last = wanted - 1 >= total - offset ? total : offset + wanted - 1;

  std::string out;
  // 100 bytes are held back for the range notes at the end; a MaxOutput of 100 or less gives a
  // budget of 0.
  const size_t budget = tb.MaxOutput > 100 ? tb.MaxOutput - 100 : 0;
  int64_t end = offset - 1;
  for (int64_t n = offset; n <= last; ++n) {
    std::string_view line = lines[static_cast<size_t>(n - 1)];
    while (line.ends_with('\r')) line.remove_suffix(1);
    // A line over 2000 bytes is cut with utf8Head and marked with " …".
    std::string shown(line.size() > kLineLimit ? std::string(utf8Head(line, kLineLimit)) + " …" : std::string(line));
    // The number is right-aligned in 6 columns and followed by a tab, the form that numberPrefix
    // in text_edit.cpp strips again.
    std::string formatted = fmt::format("{:6d}\t{}\n", n, shown);
    // The first line is always added, even over budget, so each call moves forward by at least one
    // line.
    if (!out.empty() && out.size() + formatted.size() > budget) break;
    out += formatted;
    end = n;
  }
  // The range note appears only when the window is not the whole file, and the offset hint only
  // when lines remain.
  if (offset > 1 || end < total) out += fmt::format("(Zeilen {}-{} von {})\n", offset, end, total);
  if (end < total) out += fmt::format("(weiterlesen mit offset={})\n", end + 1);
  return out;
}

}  // namespace varnix
