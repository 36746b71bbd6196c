/*
 * Reads the output of `git config --show-scope -z --list` and finds the settings that name
 * programs git could start. It then builds the overrides that take their place. ruleFor sorts a
 * key into a Kind and a harmless value. programEntries splits the NUL-separated listing into scope
 * and entry tokens, keeps only keys that ruleFor knows, and marks every entry outside the system,
 * global and command scopes as the repository's. gitProgramsOff folds these entries into
 * command-line settings, environment entries and the uploadPack and receivePack flags, which
 * gitCommandFlags later turns into flags for each command. gitAlwaysOff gives the fixed settings.
 */
#include "tools/git/programs.h"

#include <cstdlib>
#include <map>
#include <optional>

namespace varnix {

namespace {

// More than any real repository names; a command line has room for them.
constexpr size_t kMaxSettings = 1000;
// Upper bound on the summed key and value bytes of all replacement settings; beyond it,
// gitProgramsOff fails.
constexpr size_t kMaxSettingBytes = 512 * 1024;

// None means no program. Single keys are set again to the user's last value or to the harmless
// one. FirstWins keys only set the transfer flags. Helper keys reset the helper list. Proxy keys
// are met through the environment.
enum class Kind { None, Single, FirstWins, Helper, Proxy };

struct Rule {
  Kind kind = Kind::None;
  // Value used when only the repository names the key; empty for most rules.
  std::string_view harmless;
};

struct Entry {
  std::string key;
  std::string value;
  // True for an entry from any scope other than system, global or command, such as local or
  // worktree.
  bool repository = false;
};

// The rule of a key as git lists it: section and name in lower case, the
// subsection (between them, dots allowed) as written.
Rule ruleFor(std::string_view key) {
  // The first and last dots split the key. For example, "diff.my.tool.textconv" gives section
  // "diff", subsection "my.tool" and name "textconv".
  const size_t first = key.find('.');
  const size_t last = key.rfind('.');
  // A key without a dot has no section and gets no rule.
  if (first == std::string_view::npos) return {};
  const std::string_view section = key.substr(0, first);
  const std::string_view name = key.substr(last + 1);
  // A subsection exists only when the key has at least two dots.
  const bool sub = first != last;
  const std::string_view subsection = sub ? key.substr(first + 1, last - first - 1) : std::string_view();

  if (section == "filter" && sub) {
    if (name == "clean" || name == "smudge" || name == "process") return {Kind::Single, ""};
    if (name == "required") return {Kind::Single, "false"};
  }
  if (section == "diff") {
    if (sub && (name == "textconv" || name == "command")) return {Kind::Single, ""};
    if (!sub && name == "external") return {Kind::Single, ""};
  }
  if (section == "merge" && sub && name == "driver") return {Kind::Single, ""};
  if (section == "core" && !sub) {
    if (name == "sshcommand") return {Kind::Single, "ssh"};
    if (name == "askpass" || name == "alternaterefscommand") return {Kind::Single, ""};
    if (name == "gitproxy") return {Kind::Proxy, ""};
  }
  if (section == "gpg") {
    if (!sub && name == "program") return {Kind::Single, "gpg"};
    // A key without a subsection has an empty subsection, so it never matches these named
    // subsections.
    if (subsection == "openpgp" && name == "program") return {Kind::Single, "gpg"};
    if (subsection == "x509" && name == "program") return {Kind::Single, "gpgsm"};
    if (subsection == "ssh" && name == "program") return {Kind::Single, "ssh-keygen"};
    if (subsection == "ssh" && name == "defaultkeycommand") return {Kind::Single, ""};
  }
  if (section == "remote" && sub && (name == "uploadpack" || name == "receivepack")) return {Kind::FirstWins, ""};
  // The helper rule matches with or without a subsection, so "credential.<url>.helper" is caught
  // as well.
  if (section == "credential" && name == "helper") return {Kind::Helper, ""};
  return {};
}

bool usersScope(std::string_view scope) { return scope == "system" || scope == "global" || scope == "command"; }

// The entries of the listing that name programs, in the order git reads them.
std::vector<Entry> programEntries(std::string_view listing) {
  std::vector<Entry> out;
  size_t at = 0;
  // Returns the text up to the next NUL and moves past it. The last token may have no NUL after
  // it. Returns nullopt once the end is reached.
  auto next = [&]() -> std::optional<std::string_view> {
    if (at >= listing.size()) return std::nullopt;
    size_t end = listing.find('\0', at);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view token = listing.substr(at, end - at);
    at = end + 1;
    return token;
  };
  // With --show-scope -z, each entry comes after its scope as a separate token, and the entry
  // holds the key, a newline, then the value. A scope with no entry after it ends the loop.
  while (auto scope = next()) {
    auto entry = next();
    if (!entry) break;
    const size_t line = entry->find('\n');
    const std::string_view key = entry->substr(0, line);
    if (ruleFor(key).kind == Kind::None) continue;
    // An entry with no newline has no value and is stored as an empty string.
    const std::string_view value = line == std::string_view::npos ? std::string_view() : entry->substr(line + 1);
    out.push_back({std::string(key), std::string(value), !usersScope(*scope)});
  }
  return out;
}

}  // namespace

const std::vector<GitSetting>& gitAlwaysOff() {
  // A function-local static, built once on the first call and shared by every later call.
  static const std::vector<GitSetting> settings = {
      {"core.fsmonitor", "false"},          {"core.hooksPath", "/dev/null"},
      {"protocol.ext.allow", "never"},      {"submodule.recurse", "false"},
      {"fetch.recurseSubmodules", "false"}, {"push.recurseSubmodules", "no"},
      {"status.submoduleSummary", "false"}, {"diff.ignoreSubmodules", "dirty"},
  };
  return settings;
}

std::vector<std::string> gitCommandFlags(std::string_view command, const GitProgramsOff& off) {
  if (command == "status") return {"--ignore-submodules=dirty"};
  if (command == "diff") return {"--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"};
  // log and show also get --no-show-signature, because log.showSignature would otherwise make git
  // run a signature program.
  if (command == "show" || command == "log") return {"--no-ext-diff", "--no-textconv", "--no-show-signature"};
  // The first of these settings wins, so only the command line outdoes the repository's.
  if (off.uploadPack && (command == "pull" || command == "fetch" || command == "ls-remote")) {
    return {"--upload-pack=git-upload-pack"};
  }
  if (off.receivePack && command == "push") return {"--receive-pack=git-receive-pack"};
  return {};
}

Result<GitProgramsOff> gitProgramsOff(std::string_view listing) {
  const std::vector<Entry> entries = programEntries(listing);
  GitProgramsOff off;

  // One replacement per key: the user's last value, else the harmless one.
  std::vector<std::string> order;
  // Holds the last non-repository value for each key. Later entries overwrite earlier ones,
  // matching git's rule that the last value of a single-valued key wins.
  std::map<std::string, std::optional<std::string>> usersValue;
  // True for a key once any of its entries came from the repository. order keeps the keys in the
  // order they were first seen.
  std::map<std::string, bool> named;
  bool helpers = false;
  bool proxy = false;
  std::map<std::string, bool> firstFromRepository;
  for (const Entry& e : entries) {
    const Rule rule = ruleFor(e.key);
    // Set when any helper entry came from the repository. The user's helpers alone need no reset.
    if (rule.kind == Kind::Helper) helpers = helpers || e.repository;
    if (rule.kind == Kind::Proxy) proxy = proxy || e.repository;
    // try_emplace succeeds only for a key's first entry, so only the first value's origin counts.
    // If a user value for remote.origin.uploadpack comes before the repository's, no flag is set.
    if (rule.kind == Kind::FirstWins && firstFromRepository.try_emplace(e.key, e.repository).second && e.repository) {
      // ruleFor gives FirstWins only to uploadpack and receivepack, so any key that does not end
      // in ".uploadpack" is a receivepack key.
      const bool upload = e.key.ends_with(".uploadpack");
      (upload ? off.uploadPack : off.receivePack) = true;
    }
    if (rule.kind != Kind::Single) continue;
    if (!named.contains(e.key)) order.push_back(e.key);
    named[e.key] = named[e.key] || e.repository;
    if (!e.repository) usersValue[e.key] = e.value;
  }
  for (const std::string& key : order) {
    // Keys that only the user sets need no override and are skipped.
    if (!named[key]) continue;
    const auto users = usersValue.find(key);
    // If both the repository and the global config set core.sshCommand, the global value is set
    // again. If only the repository sets it, "ssh" is used.
    off.settings.push_back(
        {key, users != usersValue.end() ? *users->second : std::string(ruleFor(key).harmless)});
  }
  // Helpers form a list that an empty value empties.
  if (helpers) {
    // The empty value clears the list. The user's helpers are then added back in listing order,
    // and the repository's are left out.
    off.settings.push_back({"credential.helper", ""});
    for (const Entry& e : entries) {
      if (ruleFor(e.key).kind == Kind::Helper && !e.repository) off.settings.push_back({e.key, e.value});
    }
  }
  // The first matching setting wins, so no later one can undo the
  // repository's; a set variable makes git read none.
  if (proxy && std::getenv("GIT_PROXY_COMMAND") == nullptr) off.env.push_back({"GIT_PROXY_COMMAND", ""});

  size_t bytes = 0;
  for (const GitSetting& s : off.settings) bytes += s.key.size() + s.value.size();
  // Both bounds are checked after the settings are built; going over either one fails the whole
  // call.
  if (off.settings.size() > kMaxSettings || bytes > kMaxSettingBytes) {
    return fail("Die Git-Einstellungen dieses Projekts nennen zu viele Programme.");
  }
  return off;
}

}  // namespace varnix
