// Searching the committed files for things that look like passwords or keys,
// before anything is uploaded.
#include <algorithm>
#include <set>

#include "app/git_repo.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "common/service_settings.h"

namespace varnix {

namespace {

// Caps the reported paths: both the name scan and the content search stop adding once this many
// are gathered.
constexpr size_t kMaxSecrets = 20;

// Judges by file name alone, lower-cased. "config/.env.Local" matches through its base name
// ".env.local", while "keys/server.pem.example" passes, because the harmless endings are checked
// first and on the whole path.
bool secretName(const std::string& path) {
  const std::string lower = toLower(path);
  for (const char* harmless : {".example", ".sample", ".template", ".beispiel"}) {
    if (lower.ends_with(harmless)) return false;
  }
  const size_t slash = lower.rfind('/');
  const std::string name = slash == std::string::npos ? lower : lower.substr(slash + 1);
  if (name == ".env" || name.starts_with(".env.")) return true;
  for (const char* key : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "credentials.json"}) {
    if (name == key) return true;
  }
  for (const char* ending : {".pem", ".pfx", ".p12", ".key", ".kdbx"}) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

// A literal text inside an extended regular expression.
std::string ereLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Backslash-escapes every character with a meaning in an extended regular expression, so the
    // configured prefix matches only itself.
    if (std::string_view(R"(\.^$|?*+()[]{}-)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// One alternation of known key and token shapes for git grep -E; the last alternative is built
// from the service's configured key prefix.
std::string secretPattern() {
  return "-----BEGIN ([A-Z0-9]+ )*PRIVATE KEY( BLOCK)?-----"
         "|gh[pousr]_[A-Za-z0-9]{30,}"
         "|github_pat_[A-Za-z0-9_]{30,}"
         "|(AKIA|ASIA)[A-Z0-9]{16}"
         "|sk-[A-Za-z0-9_-]{30,}"
         "|xox[abeoprs]-[A-Za-z0-9-]{20,}"
         "|AIza[A-Za-z0-9_-]{35}"
         "|" + ereLiteral(serviceSettings().hostedKeyPrefix) + "[A-Za-z0-9_-]{20,}";
}

}  // namespace

Result<std::vector<std::string>> repo::secrets() const {
  std::vector<std::string> found;
  std::set<std::string> seen;
  // Keeps first-seen order and skips a path that the name scan already found when the content
  // search hits it again.
  auto add = [&](std::string path) {
    if (found.size() < kMaxSecrets && seen.insert(path).second) found.push_back(std::move(path));
  };

  // Lists every path committed at HEAD, NUL-separated, so names with newlines or unusual bytes
  // arrive whole.
  auto tree = git({"ls-tree", "-r", "-z", "--name-only", "--full-tree", "HEAD"});
  if (!tree) return fail(tree.error());
  size_t start = 0;
  while (start < tree->size() && found.size() < kMaxSecrets) {
    size_t end = tree->find('\0', start);
    if (end == std::string::npos) end = tree->size();
    std::string path = tree->substr(start, end - start);
    // Steps past the NUL; after the last name, start goes beyond the size and the loop ends.
    start = end + 1;
    if (!path.empty() && secretName(path)) add(std::move(path));
  }
  if (found.size() >= kMaxSecrets) return found;

  // The whole repository goes up, so the search runs from its top, not only
  // in the project's folder.
  const std::string top(trimSpace(git({"rev-parse", "--show-toplevel"}).value_or(folder())));
  repo whole(context(), top);
  // -I skips binary files, -l reports each file once, and --full-name gives paths from the top, in
  // the same form as the name list.
  auto hits = whole.git({"grep", "-I", "-l", "-z", "--full-name", "-E", "-e", secretPattern(), "HEAD"});
  if (!hits) return found;  // no match is an error for git grep
  start = 0;
  while (start < hits->size()) {
    size_t end = hits->find('\0', start);
    if (end == std::string::npos) end = hits->size();
    std::string path(trimSpace(std::string_view(*hits).substr(start, end - start)));
    start = end + 1;
    // Searching a tree makes git grep prefix each hit with the revision, as "HEAD:path"; the
    // prefix is stripped so the path matches the name list's form.
    if (path.starts_with("HEAD:")) path.erase(0, 5);
    if (!path.empty()) add(std::move(path));
  }
  return found;
}

}  // namespace varnix
