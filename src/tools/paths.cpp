/*
 * Turns paths the model names into absolute paths kept inside a project folder, and turns them
 * back into project-relative text. resolve first cleans and checks the text lexically. It then
 * opens the root and checks against the real file system that no link on the way leads outside.
 * landing reports where a path ends after its links are followed, rel shows a path relative to the
 * root, and sensitive flags protected folders and names whatever their case.
 */
#include "tools/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/utf8.h"
#include "base/beneath.h"

namespace varnix {

namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view s, std::string_view chars) {
  const size_t start = s.find_first_not_of(chars);
  // Input made only of trimmed characters gives an empty view.
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(chars) - start + 1);
}

#ifdef _WIN32
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Device names that Windows opens instead of a file: CON, NUL, COM1 … also
// with an extension ("nul.txt") or trailing blanks. Elsewhere they are plain names.
bool reservedName(std::string_view part) {
  // Cuts at the first dot, then drops trailing blanks: "NUL  .txt" gives "NUL". An all-blank base
  // yields npos + 1 = 0, so it becomes empty.
  std::string_view base = part.substr(0, part.find('.'));
  base = base.substr(0, base.find_last_not_of(' ') + 1);
  std::string lower;
  for (const char c : base) lower += asciiLower(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  for (const auto name : kPlain) {
    if (lower == name) return true;
  }
  // Only COM1–COM9 and LPT1–LPT9; "com0" and "com10" pass as ordinary names.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}
#endif

fs::path withoutTrailingSlash(fs::path p) {
  // "a/b/" has an empty filename and becomes "a/b". A bare root such as "/" has no relative path
  // and is kept.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool insideFolder(const fs::path& relative) {
  // An empty result means lexically_relative found no relative form, for example when the roots
  // differ.
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative) {
    // Any ".." left after normalising climbs above the folder, as in "../x".
    if (part == "..") return false;
#ifdef _WIN32
    if (reservedName(part.native())) return false;
#endif
  }
  return true;
}

}  // namespace

Result<fs::path> resolve(const fs::path& root, std::string_view path) {
  std::string_view p = trimmed(path, " \t\r\n\v\f");
  // Blanks are stripped first and quotes second, so " \"src/a.c\" " gives src/a.c.
  p = trimmed(p, "\"'");
  if (p.empty()) p = ".";
  const fs::path base = withoutTrailingSlash(root.lexically_normal());
  fs::path given{std::string(p)};
  // lexically_normal folds "a/./b/../c" to "a/c" without touching the disk. An absolute path is
  // kept as given and judged by its relation to base.
  const fs::path cleaned = withoutTrailingSlash((given.is_absolute() ? given : base / given).lexically_normal());
  const fs::path relative = cleaned.lexically_relative(base);
  if (!insideFolder(relative)) return fail(std::string(path) + " liegt außerhalb des Projektordners");
  const std::string& relText = relative.native();
  // A NUL byte would cut the name short when it is handed to open, and ":" is refused on every
  // system.
  if (relText.find(':') != std::string::npos || relText.find('\0') != std::string::npos) {
    return fail(std::string(path) + " ist kein gültiger Dateiname");
  }

  // O_PATH opens the folder without needing read permission; the descriptor only anchors
  // lookupBeneath.
  const int rootFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return fail(errnoError("Projektordner " + base.string() + " öffnen", errno));
  // The nearest part of the path that exists must be reachable without a
  // link out of the folder; what does not exist yet cannot lead anywhere.
  fs::path probe = relative;
  // Climbs toward the root until a part exists. For "new/dir/f.txt" where only "new" exists, two
  // ENOENT lookups lead to checking "new". Any other error refuses the path, and so does an error
  // on "." itself.
  for (;;) {
    const int err = lookupBeneath(rootFd, probe.native());
    if (err == 0) break;
    if ((err == ENOENT || err == EACCES) && probe != ".") {
      // A single part has no parent path, so it falls back to ".".
      probe = probe.has_parent_path() ? probe.parent_path() : fs::path(".");
      continue;
    }
    ::close(rootFd);
    return fail(std::string(path) +
                " führt über eine Verknüpfung aus dem Projektordner hinaus oder ist nicht lesbar");
  }
  ::close(rootFd);
  return cleaned;
}

Result<std::string> landing(const fs::path& root, const fs::path& absolute, bool keepLink, std::string_view given) {
  auto rootFd = openFolder(root);
  if (!rootFd) return fail(rootFd.error());
  // beneathOf splits the absolute path into its part below root for the look-up.
  auto landed = landingBeneath(rootFd->get(), beneathOf(root, absolute).rel, keepLink);
  if (!landed) return fail(beneathError(given, landed.error()));
  return *landed;
}

std::string rel(const fs::path& root, const fs::path& absolute) {
  // On this system "/" already is the separator; a backslash belongs to the name.
  const fs::path relative = absolute.lexically_relative(withoutTrailingSlash(root.lexically_normal()));
  // An empty result means no relative form exists, so the absolute path is shown instead.
  if (relative.empty()) return absolute.string();
  return relative.generic_string();
}

// Backslashes count as separators and the whole path is lower-cased. Each segment loses its
// trailing dots and blanks before comparing, so "src/.GIT./config" matches ".git". "varnix.md"
// counts only as the last segment. A "~" followed by a digit anywhere in a segment, as in "GIT~1",
// also counts.
bool sensitive(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const std::string lower = toLower(p);
  static constexpr std::array<std::string_view, 6> kFolders = {".git", ".idea", ".husky", ".github", ".varnix", ".vscode"};
  size_t start = 0;
  for (;;) {
    // find returns npos on the last segment; min clamps it to the end of the text.
    const size_t end = std::min(lower.find('/', start), lower.size());
    std::string_view part = std::string_view(lower).substr(start, end - start);
    const size_t keep = part.find_last_not_of(". ");
    // A segment made only of dots and blanks becomes empty and matches nothing.
    part = keep == std::string_view::npos ? std::string_view() : part.substr(0, keep + 1);
    for (const auto folder : kFolders) {
      if (part == folder) return true;
    }
    if (end == lower.size() && part == "varnix.md") return true;
    for (size_t i = 0; i + 1 < part.size(); ++i) {
      if (part[i] == '~' && part[i + 1] >= '0' && part[i + 1] <= '9') return true;
    }
    if (end == lower.size()) return false;
    start = end + 1;
  }
}

}  // namespace varnix
