// The project beside the chat: the file tree and previews, completions for
// "@" mentions, background output, the preview server and dropped files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "base/base64.h"
#include "base/text_bytes.h"
#include "base/utf8.h"
#include "tools/background/background.h"
#include "tools/paths.h"
#include "tools/toolbox.h"

namespace varnix {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxDropped = 10;
// 15 MB in bytes, 15 728 640; pictures are read up to this many bytes.
constexpr int64_t kDroppedPictureLimit = 15 * 1024 * 1024;
// 100 KB in bytes, 102 400; text attachments above this are refused.
constexpr int64_t kDroppedTextLimit = 100 * 1024;

// Reads a whole regular file of at most `limit` bytes without blocking on a FIFO.
Result<std::string> readDropped(const std::string& path, int64_t limit) {
  // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errnoError("Datei " + path + " lesen", errno));
  // The buffer is sized to the limit up front, so a longer file is read only as far as `limit`
  // bytes.
  std::string out(static_cast<size_t>(limit), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // A read interrupted by a signal is retried and is not an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(errnoError("Datei " + path + " lesen", err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Shrunk to what was actually read, since the file may be shorter than `limit`.
  out.resize(got);
  return out;
}

nlohmann::ordered_json dropOne(const fs::path& root, const std::string& path) {
  nlohmann::ordered_json f = {{"name", fs::path(path).filename().string()}};
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // errno is saved right after stat, because the calls that follow may overwrite it.
  const int statErr = errno;
  const std::string type = dropPictureType(path);
  // A regular picture file is inlined as a data URL wherever it lies, inside the project or not.
  if (exists && S_ISREG(st.st_mode) && !type.empty()) {
    if (st.st_size > kDroppedPictureLimit) {
      f["error"] = "Das Bild ist zu groß (höchstens 15 MB).";
    } else if (auto bytes = readDropped(path, kDroppedPictureLimit); bytes) {
      f["image"] = "data:" + type + ";base64," + base64Encode(*bytes);
    } else {
      f["error"] = bytes.error().text();
    }
    return f;
  }
  // Paths inside the project are passed by relative path instead of by content; a missing one
  // reports the stat error.
  if (auto inside = resolve(root, path); inside) {
    if (exists) f["path"] = rel(root, *inside);
    else f["error"] = errnoError("Datei " + path + " lesen", statErr).text();
    return f;
  }
  if (!exists) {
    f["error"] = errnoError("Datei " + path + " lesen", statErr).text();
  } else if (!S_ISREG(st.st_mode)) {
    f["error"] = "Ordner lassen sich nicht anhängen. Öffne ihn in der Schmiede.";
  } else if (st.st_size > kDroppedTextLimit) {
    f["error"] = "Datei ist zu groß zum Anhängen (höchstens 100 KB).";
  } else if (auto bytes = readDropped(path, kDroppedTextLimit + 1); !bytes) {
    f["error"] = bytes.error().text();
  } else if (static_cast<int64_t>(bytes->size()) > kDroppedTextLimit) {
    f["error"] = "Datei ist zu groß zum Anhängen (höchstens 100 KB).";
  } else if (isBinary(*bytes)) {
    f["error"] = "Nur Textdateien lassen sich anhängen.";
  } else {
    // Invalid UTF-8 is repaired and CRLF line ends become LF before the text is sent.
    f["text"] = crlfToLf(toValidUtf8(*bytes));
  }
  return f;
}

}  // namespace

Result<std::vector<TreeEntry>> App::ListFiles(const std::string& sid, const std::string& folder) {
  auto l = locked(sid);
  if (!l) return fail(l.error());
  return tree((*l)->tools->Root, folder);
}

Result<FileView> App::ViewFile(const std::string& sid, const std::string& path) {
  auto l = locked(sid);
  if (!l) return fail(l.error());
  return view((*l)->tools->Root, path);
}

std::vector<std::string> App::SuggestFiles(const std::string& sid, const std::string& query) {
  auto l = locked(sid);
  if (!l) return {};
  return suggest((*l)->tools->Root, query);
}

Result<std::string> App::BackgroundOutput(const std::string& sid, const std::string& id) {
  auto l = locked(sid);
  if (!l) return fail(l.error());
  auto entry = (*l)->tools->Bg->find(id);
  if (!entry) return fail(entry.error());
  return (*entry)->out->text();
}

Status App::StopBackground(const std::string& sid, const std::string& id) {
  auto l = locked(sid);
  if (!l) return fail(l.error());
  return (*l)->tools->Bg->stop(id);
}

Result<std::string> App::Preview(const std::string& sid, const std::string& rawPath) {
  std::lock_guard lock(mu);
  auto it = open.find(sid);
  if (it == open.end()) return fail(std::string(kNotLiveText));
  live& l = *it->second;
  // An empty path previews the project's index.html.
  const std::string path = rawPath.empty() ? "index.html" : rawPath;
  auto file = resolve(l.tools->Root, path);
  std::error_code ec;
  // The file must resolve inside the project and exist before any server is started.
  if (!file || !fs::exists(*file, ec)) return fail(path + " gibt es im Projekt nicht.");
  // One server per session, started on the first preview and reused afterwards.
  if (!l.preview) {
    auto started = ProjectServer::start(l.tools->Root);
    if (!started) return fail(started.error());
    l.preview = std::move(*started);
  }
  return l.preview->address(rel(l.tools->Root, *file));
}

void App::dropped(const std::vector<std::string>& paths) {
  std::shared_ptr<live> l;
  std::string sid;
  {
    std::lock_guard lock(mu);
    auto it = open.find(current);
    if (it == open.end()) return;
    // The shared pointer keeps the session alive, so the files are read below without holding mu.
    l = it->second;
    sid = current;
  }
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // Paths beyond the first kMaxDropped (10) are ignored.
  for (size_t i = 0; i < paths.size() && i < kMaxDropped; ++i) files.push_back(dropOne(l->tools->Root, paths[i]));
  emit("drop", {{"sid", sid}, {"files", std::move(files)}});
}

}  // namespace varnix
