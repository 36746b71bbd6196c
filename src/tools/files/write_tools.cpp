/*
 * Carries out the four file-changing tools (write, edit, delete, move) inside the project, and
 * each follows the same path. It resolves the given path, reads what is there now, builds a
 * PermRequest showing old and new text and where a link leads, asks tb.permit, checks the file
 * again with unchanged, and only then hands the change to tb.put. Line ends stay as the file has
 * them, while the question always shows "\n". Delete and move look at the last place of the path
 * without following a link, so a link there is refused rather than its target touched.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/text_bytes.h"
#include "tools/files/file_text.h"
#include "tools/files/file_tools.h"
#include "tools/paths.h"
#include "tools/files/syntax_check.h"
#include "tools/files/text_edit.h"
#include "tools/toolbox.h"

namespace varnix {

namespace {

// Old contents larger than this are not shown in the permission question.
constexpr size_t kShowLimit = 409600;

// Every line break is part of a "\r\n".
bool isCrlf(std::string_view text) {
  // Without this check a text with no line break at all, such as "abc", would pass the loop and
  // count as CRLF; an empty text gives false here too.
  if (text.find("\r\n") == std::string_view::npos) return false;
  // For "a\r\nb\n" the second '\n' stands at 5 after 'b', so the text is not CRLF; at == 0 keeps
  // text[at - 1] from reading before the start.
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

std::string shownOld(const std::string& bytes) {
  // Binary or oversized old contents give an empty Old, so the question carries no old text for
  // them.
  return !isBinary(bytes) && bytes.size() <= kShowLimit ? crlfToLf(bytes) : std::string();
}

// Looked up through the project folder without following a link in the last place.
bool isRegularNoFollow(const BeneathPath& file, int& err) {
  auto root = openFolder(file.root);
  if (!root) {
    // The Errno payload's code when there is one, else EIO, so a failure here never leaves err at
    // 0.
    err = root.error().payload<Errno>() ? root.error().payload<Errno>()->code : EIO;
    return false;
  }
  auto fd = openBeneath(root->get(), file.rel, O_PATH | O_NOFOLLOW);
  struct stat st {};
  // With O_PATH and O_NOFOLLOW a link in the last place is opened itself, so fstat sees a link,
  // not a regular file, and the result is false with err 0.
  if (!fd || ::fstat(fd->get(), &st) != 0) {
    err = fd ? errno : fd.error();
    return false;
  }
  err = 0;
  return S_ISREG(st.st_mode);
}

// The file's bytes when it is a regular file; a folder or a FIFO is refused
// before anything is read, so nothing waits for a writer that never comes.
Result<std::string> readRegular(const std::string& given, const BeneathPath& file, const std::string& folderText) {
  auto opened = openFileBeneath(file);
  if (!opened) return fail(toolFileError(given, opened.error()));
  if (opened->folder()) return fail(folderText);
  if (!opened->regular()) return fail(given + " ist keine normale Datei");
  return readOpened(*opened, file.absolute());
}

// Adds to the question where a link inside the project leads the change, so
// that the gate judges and the user sees where it lands. `keepLink`: a link in
// the last place is itself what changes (a removal), not what it points at.
Status noteLanding(const Toolbox& tb, const std::string& given, const std::string& absolute, bool keepLink,
                   PermRequest& request) {
  auto landed = landing(tb.Root, absolute, keepLink, given);
  if (!landed) return fail(landed.error());
  // A redirect is added only when the landing differs from the path's own relative form; a plain
  // file inside the project adds nothing.
  if (std::string relative = tb.rel(absolute); *landed != relative) {
    request.Redirects.push_back({std::move(relative), std::move(*landed)});
  }
  return {};
}

}  // namespace

Result<std::string> writeFile(Toolbox& tb, const std::string& path, const std::string& content) {
  auto file = tb.resolve(path);
  if (!file) return fail(file.error());
  const BeneathPath at = tb.beneath(*file);
  auto current = readRegular(path, at, path + " ist ein Ordner");
  // NotFound means a new file; any other read failure, such as a folder or a FIFO, counts as
  // existing and is returned just below.
  const bool exists = current || !current.error().is(ErrorKind::NotFound);
  if (!current && exists) return fail(current.error());
  std::string data = content;
  // Only a file already holding "\r\n" with content holding none is converted: current
  // "x\r\ny\r\n" and content "a\nb\n" write "a\r\nb\r\n".
  if (current && current->find("\r\n") != std::string::npos && content.find("\r\n") == std::string::npos) {
    data = lfToCrlf(content);
  }
  const std::string relative = tb.rel(*file);
  // Compared after the conversion, so LF content that matches a CRLF file reports no change and
  // asks nothing.
  if (current && *current == data) return "Unverändert: " + relative + " hatte schon genau diesen Inhalt";

  PermRequest request;
  request.Kind = "write";
  request.Title = fmt::format("{}: {} ({} Zeilen)", exists ? "Datei überschreiben" : "Neue Datei", relative,
                              countLines(content));
  request.Path = relative;
  request.New = crlfToLf(data);
  if (current) request.Old = shownOld(*current);
  if (auto noted = noteLanding(tb, path, *file, false, request); !noted) return fail(noted.error());
  if (auto allowed = tb.permit(kKeyFiles, request); !allowed) return fail(allowed.error());
  // Runs after the question, which may wait on the user: the bytes read before it, or the absence
  // of a file, go to unchanged, and a failure there stops the write.
  if (auto same = unchanged(at, current ? *current : "", current.has_value()); !same) return fail(same.error());
  if (auto written = tb.put(*file, data); !written) return fail(written.error());
  return fmt::format("Geschrieben: {} ({} Zeilen)", relative, countLines(content)) + syntax(at);
}

Result<std::string> editFile(Toolbox& tb, const std::string& path, const std::vector<EditArgs>& edits) {
  auto file = tb.resolve(path);
  if (!file) return fail(file.error());
  if (edits.empty()) return fail("edits ist leer");
  const BeneathPath at = tb.beneath(*file);
  auto bytes = readRegular(path, at, path + " ist ein Ordner");
  if (!bytes) return fail(bytes.error());
  if (isBinary(*bytes)) return fail(path + " ist eine Binärdatei");
  // Files can be large: the text is copied only where the edit needs a copy.
  const bool crlf = isCrlf(*bytes);
  // Only a file that is CRLF throughout is worked on as LF; a mixed file is edited as raw bytes,
  // with OldText and NewText left as given.
  const std::string lfText = crlf ? crlfToLf(*bytes) : std::string();
  const std::string_view before = crlf ? std::string_view(lfText) : std::string_view(*bytes);
  std::string work;
  int count = 0;
  // Each edit sees the text left by the one before, so "a"→"b" then "b"→"c" turns "a" into "c";
  // any failing edit returns before the write, so all edits land or none.
  for (size_t i = 0; i < edits.size(); ++i) {
    const EditArgs& e = edits[i];
    const std::string_view current = i == 0 ? before : std::string_view(work);
    auto edited = crlf ? applyEdit(current, crlfToLf(e.OldText), crlfToLf(e.NewText), e.ReplaceAll)
                       : applyEdit(current, e.OldText, e.NewText, e.ReplaceAll);
    if (!edited) {
      if (edits.size() == 1) return fail(edited.error());
      return fail(Error::wrap(fmt::format("Änderung {}: %w. Es wurde nichts geändert", i + 1), edited.error()));
    }
    work = std::move(edited->text);
    count += edited->count;
  }
  // Compared with the text the edits started from, so edits that cancel each other out are refused
  // as well.
  if (work == before) return fail("old_text und new_text sind gleich, es gibt nichts zu ändern");

  const std::string relative = tb.rel(*file);
  PermRequest request;
  request.Kind = "edit";
  request.Title = "Datei ändern: " + relative + (count >= 2 ? fmt::format(" ({} Stellen)", count) : "");
  request.Path = relative;
  // Mixed line ends stay as they are on disk; the question shows "\n" only.
  request.Old = crlfToLf(before);
  request.New = crlfToLf(work);
  if (auto noted = noteLanding(tb, path, *file, false, request); !noted) return fail(noted.error());
  if (auto allowed = tb.permit(kKeyFiles, request); !allowed) return fail(allowed.error());
  // Given the raw bytes read at the start, not the LF copy, since those are what stands on disk.
  if (auto same = unchanged(at, *bytes, true); !same) return fail(same.error());
  // Converted back only here, so the question shows LF while the disk keeps CRLF.
  if (crlf) work = lfToCrlf(work);
  if (auto written = tb.put(*file, work); !written) return fail(written.error());
  return fmt::format("Geändert: {} ({} Stelle(n))", relative, count) + syntax(at);
}

Result<std::string> deleteFile(Toolbox& tb, const std::string& path) {
  auto file = tb.resolve(path);
  if (!file) return fail(file.error());
  const BeneathPath at = tb.beneath(*file);
  int err = 0;
  // A non-zero err is reported as the lookup's error; err 0 with false means a folder, a link or
  // another non-regular entry.
  if (!isRegularNoFollow(at, err)) {
    if (err != 0) return fail(beneathError(path, err));
    return fail(path + " ist keine normale Datei; Ordner löscht dieses Werkzeug nicht");
  }
  auto bytes = readRegular(path, at, path + " ist keine normale Datei; Ordner löscht dieses Werkzeug nicht");
  if (!bytes) return fail(bytes.error());
  const std::string relative = tb.rel(*file);
  PermRequest request;
  request.Kind = "delete";
  request.Title = "Datei löschen: " + relative;
  request.Path = relative;
  request.Old = shownOld(*bytes);
  // keepLink: removing a link in the last place removes the link itself, so that is where the
  // landing is judged.
  if (auto noted = noteLanding(tb, path, *file, true, request); !noted) return fail(noted.error());
  if (auto allowed = tb.permit(kKeyFiles, request); !allowed) return fail(allowed.error());
  if (auto same = unchanged(at, *bytes, true); !same) return fail(same.error());
  if (auto removed = tb.put(*file, std::nullopt); !removed) return fail(removed.error());
  return "Gelöscht: " + relative;
}

Result<std::string> moveFile(Toolbox& tb, const std::string& from, const std::string& to) {
  auto source = tb.resolve(from);
  if (!source) return fail(source.error());
  auto target = tb.resolve(to);
  if (!target) return fail(target.error());
  const BeneathPath fromAt = tb.beneath(*source);
  const BeneathPath toAt = tb.beneath(*target);
  int err = 0;
  if (!isRegularNoFollow(fromAt, err)) {
    if (err != 0) return fail(beneathError(from, err));
    return fail(from + " ist keine normale Datei");
  }
  // Any entry at the target, a folder or a link included (err 0), and any lookup failure other
  // than ENOENT count as taken.
  if (isRegularNoFollow(toAt, err) || err != ENOENT) return fail(to + " gibt es schon");
  auto bytes = readRegular(from, fromAt, from + " ist keine normale Datei");
  if (!bytes) return fail(bytes.error());
  const std::string relFrom = tb.rel(*source);
  const std::string relTo = tb.rel(*target);
  PermRequest request;
  request.Kind = "move";
  request.Title = "Datei verschieben: " + relFrom + " → " + relTo;
  request.Path = relFrom;
  request.NoAlways = sensitive(relTo);
  if (auto noted = noteLanding(tb, from, *source, true, request); !noted) return fail(noted.error());
  // The source is judged as itself, while a link at the target is followed to where the new file
  // would land.
  if (auto noted = noteLanding(tb, to, *target, false, request); !noted) return fail(noted.error());
  if (auto allowed = tb.permit(kKeyFiles, request); !allowed) return fail(allowed.error());
  if (auto same = unchanged(fromAt, *bytes, true); !same) return fail(same.error());
  // After the question the target must still be absent, passed as empty expected bytes and not
  // existing.
  if (auto free = unchanged(toAt, "", false); !free) return fail(free.error());
  // The move copies the bytes read before the question to the target and then removes the source.
  if (auto copied = tb.put(*target, *bytes); !copied) return fail(copied.error());
  if (auto removed = tb.put(*source, std::nullopt); !removed) return fail(removed.error());
  return "Verschoben: " + relFrom + " → " + relTo;
}

}  // namespace varnix
