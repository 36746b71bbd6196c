/*
 * Serves the window's project browser: one folder level sorted for the tree, a preview of one file
 * as a picture address, text or note, and ranked path completions. Every path is resolved against
 * the root and reported relative to it. File contents are read through the beneath-opening
 * helpers, and the type test is made on the opened descriptor. Picture types are taken from the
 * lower-cased extension.
 */
#include "tools/files/project_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/base64.h"
#include "base/file_read.h"
#include "base/text_bytes.h"
#include "base/utf8.h"
#include "search/walk.h"
#include "tools/files/file_text.h"
#include "tools/paths.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 2000;
constexpr int64_t kPicturePreviewLimit = 8 * 1024 * 1024;
constexpr int64_t kTextPreviewLimit = 1024 * 1024;
constexpr int kSuggestWalkLimit = 20000;
constexpr size_t kSuggestions = 12;

// Only the part after the last slash or backslash counts, so "a.b/c" has no extension; the dot is
// kept, and "X.PNG" gives ".png".
std::string extensionOf(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(base.substr(dot));
}

// Reads a regular file through the project folder: no FIFO blocks it, no link leads out.
Result<std::string> readRegular(const fs::path& root, const fs::path& path, int64_t limit) {
  // The regular-file test is made on the descriptor that is then read, so what is read is what was
  // tested; `limit` caps the bytes read.
  auto opened = openFileBeneath(beneathOf(root, path));
  if (!opened) return fail(opened.error());
  if (!opened->regular()) return fail("Das ist keine Datei.");
  return readOpened(*opened, path, static_cast<size_t>(limit));
}

}  // namespace

nlohmann::ordered_json toJson(const TreeEntry& e) {
  return {{"name", e.Name}, {"path", e.Path}, {"dir", e.Dir}, {"size", e.Size}};
}

nlohmann::ordered_json toJson(const FileView& v) {
  return {{"path", v.Path}, {"text", v.Text}, {"image", v.Image}, {"size", v.Size}, {"info", v.Info}};
}

std::string dropPictureType(std::string_view name) {
  const std::string ext = extensionOf(name);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  return "";
}

std::string previewPictureType(std::string_view name) {
  const std::string ext = extensionOf(name);
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".svg") return "image/svg+xml";
  return dropPictureType(name);
}

Result<std::vector<TreeEntry>> tree(const fs::path& root, std::string_view folder) {
  auto dir = resolve(root, folder);
  if (!dir) return fail(dir.error());
  // O_NOFOLLOW|O_DIRECTORY: a folder swapped for a link or a file meanwhile is refused, not followed.
  const int fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errnoError("Ordner " + rel(root, *dir) + " lesen", errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return fail(errnoError("Ordner " + rel(root, *dir) + " lesen", errno));
  }
  std::vector<TreeEntry> out;
  // The cap is applied while reading, before sorting, so in a folder with more than 2000 entries
  // the kept ones are the first that readdir yields, not the first by name.
  while (out.size() < kMaxEntries) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    struct stat st {};
    // The stat is taken relative to the opened folder without following links, so a link to a
    // folder is shown as neither a folder nor sized. When stat fails the entry is still listed,
    // with Dir false and size 0.
    const bool known = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    TreeEntry entry;
    entry.Name = std::string(name);
    entry.Path = rel(root, *dir / entry.Name);
    entry.Dir = known && S_ISDIR(st.st_mode);
    entry.Size = known && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  // The stable sort keeps readdir order for names that are equal after lower-casing.
  std::stable_sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) {
    if (a.Dir != b.Dir) return a.Dir;
    return toLower(a.Name) < toLower(b.Name);
  });
  return out;
}

Result<FileView> view(const fs::path& root, std::string_view path) {
  auto file = resolve(root, path);
  if (!file) return fail(file.error());
  struct stat st {};
  // lstat makes a link, a folder or a special file fail with the same message.
  if (::lstat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Das ist keine Datei.");
  FileView v;
  v.Path = rel(root, *file);
  v.Size = humanSize(st.st_size);
  const std::string type = previewPictureType(file->string());
  // A picture over 8 MiB gets only a note; otherwise it becomes a base64 data address. SVG then
  // goes on to the text preview as well, so it can carry both an image and text.
  if (!type.empty()) {
    if (st.st_size > kPicturePreviewLimit) {
      v.Info = "Datei ist zu groß für die Vorschau.";
      return v;
    }
    auto bytes = readRegular(root, *file, kPicturePreviewLimit);
    if (!bytes) return fail(bytes.error());
    v.Image = "data:" + type + ";base64," + base64Encode(*bytes);
    if (type != "image/svg+xml") return v;
  }
  // A 2 MiB SVG, for example, gets its image from above and then this note in place of text, with
  // the image kept.
  if (st.st_size > kTextPreviewLimit) {
    v.Info = "Datei ist zu groß für die Vorschau.";
    return v;
  }
  auto bytes = readRegular(root, *file, kTextPreviewLimit);
  if (!bytes) return fail(bytes.error());
  if (isBinary(*bytes)) {
    v.Info = "Binärdatei, keine Textvorschau.";
    return v;
  }
  // Invalid UTF-8 is repaired first, and CRLF endings then become LF.
  v.Text = crlfToLf(toValidUtf8(*bytes));
  return v;
}

std::vector<std::string> suggest(const fs::path& root, std::string_view rawQuery) {
  std::string query(rawQuery);
  // Backslashes become slashes and the query is lower-cased, so matching ignores case.
  std::replace(query.begin(), query.end(), '\\', '/');
  query = toLower(query);
  struct Hit {
    int rank;
    std::string path;
  };
  std::vector<Hit> hits;
  int visited = 0;
  // The walk joins the start with the names below it, so the relative path is what follows the start.
  const size_t prefix = root.string().size() + (root.string().ends_with('/') ? 0 : 1);
  walk(root, [&](std::string_view path, std::string_view name) {
    std::string relative(path.size() > prefix ? path.substr(prefix) : name);
    const std::string lowerName = toLower(name);
    int rank = -1;
    // Rank 0 when the name starts with the query, 1 when the name contains it, 2 when only the
    // relative path does; an empty query gives every entry rank 0.
    if (lowerName.starts_with(query)) rank = 0;
    else if (lowerName.find(query) != std::string::npos) rank = 1;
    else if (toLower(relative).find(query) != std::string::npos) rank = 2;
    if (rank >= 0) hits.push_back({rank, std::move(relative)});
    // Every visited entry counts, hit or not, and returning false after 20000 tells the walk to
    // stop, so files beyond that in a large project are never offered.
    return ++visited < kSuggestWalkLimit;
  });
  const size_t keep = std::min(hits.size(), kSuggestions);
  // Only the best 12 are put in order: lower rank first, then the shorter path, then the
  // alphabetically smaller one.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(keep), hits.end(),
                    [](const Hit& a, const Hit& b) {
                      if (a.rank != b.rank) return a.rank < b.rank;
                      if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
                      return a.path < b.path;
                    });
  std::vector<std::string> out;
  for (size_t i = 0; i < keep; ++i) out.push_back(std::move(hits[i].path));
  return out;
}

}  // namespace varnix
