// Searching the versions an upload sends for things that look like passwords
// or keys, before anything goes up: every version origin lacks, not only the
// newest, since a key deleted later still travels in the version that added it.
#include <fmt/format.h>
#include <re2/re2.h>

#include <set>
#include <unordered_set>

#include "base/english.h"
#include "versions/git_repo.h"
#include "base/utf8.h"
#include "common/service_settings.h"
#include "tools/git/git.h"

namespace varnix {

namespace {

constexpr size_t kMaxSecrets = 20;
// The list of versions and their files; far more than any real upload has.
constexpr size_t kListLimit = size_t{64} << 20;
constexpr std::chrono::seconds kSearchLimit{120};
// Where git looks for a NUL byte to call a file binary.
constexpr size_t kBinaryProbe = 8000;
// Contents are searched in windows; a match shorter than the overlap is
// never cut in two.
constexpr size_t kWindow = size_t{1} << 20;
constexpr size_t kOverlap = 4096;
constexpr size_t kSubjectLimit = 60;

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

const RE2& secretPattern() {
  static const RE2 pattern(
      "-----BEGIN ([A-Z0-9]+ )*PRIVATE KEY( BLOCK)?-----"
      "|gh[pousr]_[A-Za-z0-9]{30,}"
      "|github_pat_[A-Za-z0-9_]{30,}"
      "|(AKIA|ASIA)[A-Z0-9]{16}"
      "|sk-[A-Za-z0-9_-]{30,}"
      "|xox[abeoprs]-[A-Za-z0-9-]{20,}"
      "|AIza[A-Za-z0-9_-]{35}"
      "|" + RE2::QuoteMeta(serviceSettings().hostedKeyPrefix) + "[A-Za-z0-9_-]{20,}");
  return pattern;
}

struct version {
  std::string hash;
  std::string subject;
};

// A file's content as one version brought it in.
struct arrival {
  std::string blob;
  std::string path;
  size_t version = 0;
};

class findings {
 public:
  bool full() const { return found_.size() >= kMaxSecrets; }
  void add(const std::string& path, const version& v) {
    if (full() || !paths_.insert(path).second) return;
    found_.push_back(fmt::format(fmt::runtime(inLanguage("{} (Version {} „{}“)", "{} (version {} “{}”)")), path,
                                 v.hash.substr(0, 7), firstLine(v.subject, kSubjectLimit)));
  }
  bool named(const std::string& path) const { return paths_.contains(path); }
  void incomplete() {
    found_.push_back(std::string(inLanguage(
        "(Nicht alles durchsucht: Die Versionen sind zu groß, um sie vor dem Hochladen ganz zu prüfen.)",
        "(Not everything searched: the versions are too large to check completely before the upload.)")));
  }
  std::vector<std::string> take() { return std::move(found_); }

 private:
  std::vector<std::string> found_;
  std::set<std::string> paths_;
};

// Reads `git log --raw -z` with the format "\x01<hash> <subject>": the
// versions, the files they name and the contents they bring in.
class listReader {
 public:
  listReader(findings& found, std::vector<version>& versions, std::vector<arrival>& arrivals)
      : found_(found), versions_(versions), arrivals_(arrivals) {}

  bool feed(std::string_view bytes) {
    read_ += bytes.size();
    if (read_ > kListLimit) {
      cut_ = true;
      return false;
    }
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t end = bytes.find('\0', at);
      if (end == std::string_view::npos) {
        token_.append(bytes.substr(at));
        break;
      }
      token_.append(bytes.substr(at, end - at));
      take(token_);
      token_.clear();
      at = end + 1;
    }
    return !found_.full();
  }
  bool cut() const { return cut_; }

 private:
  void take(std::string_view token) {
    if (path_) {
      path_ = false;
      arrive(std::string(token));
      return;
    }
    // A line feed parts a version's line from its files.
    if (token.starts_with('\n')) token.remove_prefix(1);
    if (token.starts_with('\x01')) {
      token.remove_prefix(1);
      const size_t space = token.find(' ');
      versions_.push_back({std::string(token.substr(0, space)),
                           space == std::string_view::npos ? std::string() : std::string(token.substr(space + 1))});
    } else if (token.starts_with(':')) {
      // ":<old mode> <new mode> <old blob> <new blob> <status>"; the path follows.
      std::vector<std::string_view> fields;
      for (size_t start = 1; start <= token.size();) {
        size_t end = token.find(' ', start);
        if (end == std::string_view::npos) end = token.size();
        fields.push_back(token.substr(start, end - start));
        start = end + 1;
      }
      path_ = true;
      mode_ = fields.size() == 5 ? std::string(fields[1]) : std::string();
      blob_ = fields.size() == 5 ? std::string(fields[3]) : std::string();
      gone_ = fields.size() != 5 || fields[4].starts_with('D');
    }
  }

  void arrive(std::string path) {
    if (gone_ || versions_.empty() || mode_ == "160000") return;
    const size_t v = versions_.size() - 1;
    if (secretName(path)) found_.add(path, versions_[v]);
    if (mode_.starts_with("100") && blobs_.insert(blob_).second) arrivals_.push_back({blob_, std::move(path), v});
  }

  findings& found_;
  std::vector<version>& versions_;
  std::vector<arrival>& arrivals_;
  std::unordered_set<std::string> blobs_;
  std::string token_;
  size_t read_ = 0;
  bool cut_ = false;
  bool path_ = false;
  bool gone_ = false;
  std::string mode_;
  std::string blob_;
};

// Reads `git cat-file --batch`: each content searched in windows, binary
// contents skipped, `limit` bytes of content at most.
class contentReader {
 public:
  contentReader(findings& found, const std::vector<version>& versions, const std::vector<arrival>& arrivals,
                size_t limit)
      : found_(found), versions_(versions), arrivals_(arrivals), limit_(limit) {}

  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (left_ == 0 && !inBody_) {
        // A header line, or the line feed after a content.
        const size_t end = bytes.find('\n');
        head_.append(bytes.substr(0, end));
        if (end == std::string_view::npos) return true;
        bytes.remove_prefix(end + 1);
        if (!head_.empty()) begin(head_);
        head_.clear();
        continue;
      }
      const size_t take = std::min(left_, bytes.size());
      if (take > limit_ - read_) {
        cut_ = true;
        return false;
      }
      read_ += take;
      body(bytes.substr(0, take));
      bytes.remove_prefix(take);
      left_ -= take;
      if (left_ == 0) {
        inBody_ = false;
        end();
      }
    }
    return !found_.full();
  }
  bool cut() const { return cut_; }

 private:
  // "<blob> blob <size>", or "<blob> missing".
  void begin(const std::string& head) {
    const size_t space = head.rfind(' ');
    ++index_;
    if (head.ends_with(" missing") || space == std::string::npos) return;
    left_ = std::stoull(head.substr(space + 1));
    inBody_ = left_ > 0;
    window_.clear();
    probed_ = 0;
    binary_ = false;
    hit_ = false;
  }

  void body(std::string_view bytes) {
    if (binary_ || hit_) return;
    if (probed_ < kBinaryProbe) {
      const std::string_view probe = bytes.substr(0, kBinaryProbe - probed_);
      probed_ += probe.size();
      if (probe.find('\0') != std::string_view::npos) {
        binary_ = true;
        return;
      }
    }
    window_.append(bytes);
    if (window_.size() >= kWindow) {
      search();
      window_.erase(0, window_.size() - kOverlap);
    }
  }

  void end() {
    if (!binary_ && !hit_) search();
    if (hit_ && index_ > 0 && index_ <= arrivals_.size()) {
      const arrival& a = arrivals_[index_ - 1];
      found_.add(a.path, versions_[a.version]);
    }
  }

  void search() { hit_ = hit_ || RE2::PartialMatch(window_, secretPattern()); }

  findings& found_;
  const std::vector<version>& versions_;
  const std::vector<arrival>& arrivals_;
  size_t limit_;
  size_t read_ = 0;
  size_t index_ = 0;
  size_t left_ = 0;
  bool inBody_ = false;
  bool cut_ = false;
  std::string head_;
  std::string window_;
  size_t probed_ = 0;
  bool binary_ = false;
  bool hit_ = false;
};

}  // namespace

Result<std::vector<std::string>> repo::secrets(size_t limit) const {
  findings found;
  std::vector<version> versions;
  std::vector<arrival> arrivals;

  // What origin is known to have stays home; with no branch of origin known, everything goes.
  listReader list(found, versions, arrivals);
  auto listed = streamGit(ctx_, folder_, kSearchLimit, "",
                          {"log", "--format=%x01%H %s", "--raw", "-z", "--no-renames", "--no-abbrev", "--root",
                           "--diff-merges=first-parent", "HEAD", "--not", "--remotes=origin"},
                          [&](std::string_view bytes) { return list.feed(bytes); });
  if (!listed) return fail(listed.error());
  if (found.full()) return found.take();

  // Contents of files already named need no search.
  std::vector<arrival> unread;
  std::string input;
  for (arrival& a : arrivals) {
    if (found.named(a.path)) continue;
    input += a.blob + "\n";
    unread.push_back(std::move(a));
  }
  bool cut = list.cut();
  if (!unread.empty()) {
    contentReader contents(found, versions, unread, limit);
    auto read = streamGit(ctx_, folder_, kSearchLimit, input, {"cat-file", "--batch"},
                          [&](std::string_view bytes) { return contents.feed(bytes); });
    if (!read) return fail(read.error());
    cut = cut || contents.cut();
  }
  if (cut) found.incomplete();
  return found.take();
}

}  // namespace varnix
