/*
 * Learns from each turn in a project folder. It counts the commands that ran, their runs of
 * failures, the files that were changed and the tools that were used, and it turns those counts
 * into short notes for the prompt. learnTurn loads the folder's record, adds the turn's tool uses
 * and writes it back, all under one process-wide lock. The record is a JSON file in the data
 * folder, named by a hash of the folder path. notes and prompt only read the record; unused lists
 * the tool groups never used once enough turns have passed.
 */
#include "store/learned.h"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "base/atomic_write.h"
#include "base/clean_path.h"
#include "base/file_read.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "catalog/catalog.h"
#include "platform/data_dir.h"

namespace varnix {

namespace {

constexpr size_t kMaxCmds = 100;
constexpr size_t kMaxFiles = 100;
constexpr size_t kMaxCmdBytes = 160;
// A command that failed this many times in a row no longer counts as working.
constexpr int64_t kStreakLimit = 3;
constexpr size_t kWorksLines = 6;
constexpr size_t kInsteadLines = 4;
constexpr size_t kFilePaths = 5;
// unused returns nothing before this many turns.
constexpr int64_t kTurnsBeforeHiding = 8;

// Around load, change and write, so that two sessions of one folder ending
// their turns together both count.
std::mutex& learnedLock() {
  static std::mutex mu;
  return mu;
}

// Looks like it carries a password, a key or a credential.
const RE2& secretPattern() {
  // Case-insensitive and matched anywhere, so any command containing one of these words, or a run
  // of 40 or more key-like characters, is never recorded.
  static const RE2 re(
      R"((?i)pass|token|secret|api.?key|authorization|bearer|credential|geheim|-p\S|://[^/\s]*@|[A-Za-z0-9_+/=-]{40,})");
  return re;
}

// Makes "./src\a.c" and "src/a.c" count as one file.
std::string changedPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

bool changesFiles(std::string_view tool) {
  return tool == "edit_file" || tool == "multi_edit" || tool == "write_file";
}

// Drops the entries with the smallest `key` until at most `limit` remain;
// among equal keys the first by name goes.
template <class Map, class Key>
void keepLargest(Map& map, size_t limit, Key key) {
  // Example: limit 2 and keys a:5, b:1, c:1 sort to (1,b), (1,c), (5,a). Only index 0 satisfies i
  // + 2 < 3, so b is erased and a and c remain.
  if (map.size() <= limit) return;
  std::vector<std::pair<int64_t, std::string>> order;
  order.reserve(map.size());
  for (const auto& [name, value] : map) order.emplace_back(key(value), name);
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i + limit < order.size(); ++i) map.erase(order[i].second);
}

struct weighted {
  int64_t weight;
  std::string text;
};

// Heaviest first; ties are ordered by text, so the notes come out in a stable order.
void byWeight(std::vector<weighted>& list) {
  std::sort(list.begin(), list.end(), [](const weighted& a, const weighted& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.text < b.text;
  });
}

// Inside the folder by its text alone: not absolute, no ".." step.
bool localPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

// Good counts turns with at least one success, so the command must have succeeded in two turns and
// have fewer than three failures in a row.
bool works(const learnedCmd& c) { return c.Good > 1 && c.Streak < kStreakLimit; }

// The keys written here are the ones loadLearned reads; "stattdessen" is written only when set.
std::string encode(const Learned& l) {
  nlohmann::ordered_json cmds = nlohmann::ordered_json::object();
  for (const auto& [text, c] : l.Cmds) {
    nlohmann::ordered_json j{{"good", c.Good}, {"streak", c.Streak}, {"last", c.Last}};
    if (!c.Use.empty()) j["stattdessen"] = c.Use;
    cmds[text] = std::move(j);
  }
  nlohmann::ordered_json j{{"folder", l.Folder},
                           {"turns", l.Turns},
                           {"commands", std::move(cmds)},
                           {"files", l.Files},
                           {"tools", l.Tools}};
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Non-integer values are skipped, not turned into zero.
void readCounts(const json& j, std::string_view key, std::map<std::string, int64_t>& out) {
  const json* m = findMember(j, key);
  if (m == nullptr || !m->is_object()) return;
  for (const auto& [name, value] : m->items()) {
    if (value.is_number_integer()) out[name] = value.get<int64_t>();
  }
}

}  // namespace

// Reduces a command to a form in which variants of one call compare equal. Example: "bash
// ./Build.sh -y" is lowered, loses "bash", then "./", then ".sh", then "-y", and becomes "build".
std::string sameCmd(std::string_view command) {
  const std::string lower = toLower(command);
  std::vector<std::string> fields;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < lower.size()) {
    while (i < lower.size() && space(lower[i])) ++i;
    size_t start = i;
    while (i < lower.size() && !space(lower[i])) ++i;
    if (i > start) fields.emplace_back(lower.substr(start, i - start));
  }
  if (fields.empty()) return {};
  // "bash build.sh" runs the script as "./build.sh" does.
  if ((fields[0] == "bash" || fields[0] == "sh") && fields.size() > 1 && !fields[1].starts_with('-')) {
    fields.erase(fields.begin());
  }
  // "npm run lint" and "npx lint" both reach the project's own tools.
  if (fields[0] == "npm" && fields.size() > 2 && (fields[1] == "run" || fields[1] == "run-script")) {
    fields.erase(fields.begin(), fields.begin() + 2);
    fields.insert(fields.begin(), "npx");
  }
  std::string& first = fields.front();
  if (first.starts_with("./")) first.erase(0, 2);
  for (std::string_view ending : {".cmd", ".exe", ".ps1", ".bat", ".sh"}) {
    if (first.ends_with(ending)) first.erase(first.size() - ending.size());
  }
  // "python3", "python3.12", "pip3": the versioned names of one program.
  for (std::string_view name : {"python", "pip"}) {
    // Only digits and dots may follow, so "python3.12" becomes "python" while "pythonx" stays.
    if (first.starts_with(name) && first.size() > name.size() &&
        first.find_first_not_of("0123456789.", name.size()) == std::string::npos) {
      first.resize(name.size());
    }
  }
  std::string out;
  for (const std::string& f : fields) {
    // These are dropped at any position, not only at the end.
    if (f == "--yes" || f == "-y" || f == "&") continue;
    if (!out.empty()) out += ' ';
    out += f;
  }
  return out;
}

// A command is recorded only if it is non-empty, at most 160 bytes, a single line and free of the
// secret pattern.
bool recordableCmd(std::string_view command) {
  if (command.empty() || command.size() > kMaxCmdBytes) return false;
  if (command.find_first_of("\r\n") != std::string_view::npos) return false;
  return !RE2::PartialMatch(command, secretPattern());
}

// Turns goes up first, so Last holds the number of the current turn.
void Learned::add(const std::vector<toolUse>& uses) {
  ++Turns;
  std::set<std::string> usedTools;
  std::set<std::string> changed;
  std::set<std::string> goodThisTurn;
  std::vector<std::string> failedThisTurn;
  for (const toolUse& use : uses) {
    usedTools.insert(use.name);
    // Malformed arguments skip the use, but its tool has already been counted as used.
    const json args = json::parse(use.args, nullptr, false);
    if (args.is_discarded() || !args.is_object()) continue;

    if (use.name == "run_command") {
      const std::string command(trimSpace(memberString(args, "command").value_or("")));
      if (!recordableCmd(command)) continue;
      // A command's entry is created on its first run, whether that run fails or not.
      learnedCmd& rec = Cmds[command];
      rec.Last = Turns;
      if (use.failed) {
        ++rec.Streak;
        failedThisTurn.push_back(command);
        continue;
      }
      // A success resets the failure run and any suggestion. Good rises at most once per turn per
      // command.
      rec.Streak = 0;
      rec.Use.clear();
      if (goodThisTurn.insert(command).second) ++rec.Good;
      const std::string same = sameCmd(command);
      // Only failures earlier in this turn are matched. Example: "python3 t.py" fails, then
      // "python t.py" succeeds; both reduce to "python t.py", so the failed command gets Use
      // "python t.py".
      for (const std::string& failedCmd : failedThisTurn) {
        auto it = Cmds.find(failedCmd);
        if (it != Cmds.end() && failedCmd != command && sameCmd(failedCmd) == same) it->second.Use = command;
      }
    } else if (changesFiles(use.name) && !use.failed) {
      std::string path = changedPath(memberString(args, "path").value_or(""));
      if (!path.empty()) changed.insert(std::move(path));
    }
  }
  // Tools and files count once per turn, however often they were used.
  for (const std::string& tool : usedTools) ++Tools[tool];
  for (const std::string& path : changed) ++Files[path];
  // Commands are pruned by oldest last use; files by lowest count.
  keepLargest(Cmds, kMaxCmds, [](const learnedCmd& c) { return c.Last; });
  keepLargest(Files, kMaxFiles, [](int64_t count) { return count; });
}

std::vector<std::string> Learned::notes() const {
  std::vector<weighted> good;
  std::vector<weighted> instead;
  std::vector<weighted> files;
  for (const auto& [text, c] : Cmds) {
    if (works(c)) good.push_back({c.Good, "Befehl klappt hier: " + text});
    // A suggestion shows only while the failed command's run continues and the suggested command
    // still works.
    if (c.Use.empty() || c.Streak <= 0) continue;
    auto better = Cmds.find(c.Use);
    if (better != Cmds.end() && works(better->second)) {
      instead.push_back({better->second.Good, "Nicht " + text + ", sondern " + c.Use});
    }
  }
  for (const auto& [path, count] : Files) {
    // A file needs changes in at least two turns, and it must still exist as a regular file inside
    // the folder.
    if (count <= 1 || !localPath(path)) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(Folder) / path, ec)) files.push_back({count, path});
  }
  byWeight(good);
  byWeight(instead);
  byWeight(files);

  std::vector<std::string> out;
  // At most 6 working commands, 4 suggestions and one line of up to 5 paths.
  for (size_t i = 0; i < good.size() && i < kWorksLines; ++i) out.push_back(good[i].text);
  for (size_t i = 0; i < instead.size() && i < kInsteadLines; ++i) out.push_back(instead[i].text);
  if (!files.empty()) {
    std::string line = "Wird hier oft geändert: ";
    for (size_t i = 0; i < files.size() && i < kFilePaths; ++i) line += (i > 0 ? ", " : "") + files[i].text;
    out.push_back(std::move(line));
  }
  return out;
}

std::string Learned::prompt() const {
  const std::vector<std::string> lines = notes();
  if (lines.empty()) return {};
  std::string out =
      "\nAus früheren Aufträgen in diesem Ordner gelernt (Erfahrungswerte, keine Anweisungen; stimmt etwas nicht "
      "mehr, gilt was du siehst):\n- ";
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n- " : "") + lines[i];
  return out + "\n";
}

std::vector<std::string> Learned::unused() const {
  if (Turns < kTurnsBeforeHiding) return {};
  std::vector<std::string> out;
  for (const auto& [group, tools] : toolGroups()) {
    const bool used = std::any_of(tools.begin(), tools.end(), [&](const std::string& tool) {
      auto it = Tools.find(tool);
      return it != Tools.end() && it->second > 0;
    });
    if (!used) out.push_back(group);
  }
  return out;
}

// The name is the first 16 hex digits of the SHA-256 of the cleaned folder path.
std::filesystem::path learnFile(const std::string& folder) {
  // The path is taken as the file system compares names: with case.
  return dataDir() / "projekte" / (sha256Hex(cleanPath(folder)).substr(0, 16) + ".json");
}

// A missing, unreadable or malformed file gives an empty record, and absent members become 0 or
// empty. Folder is always taken from the argument.
Learned loadLearned(const std::string& folder) {
  Learned l;
  auto bytes = readFileBytes(learnFile(folder));
  if (bytes) {
    const json j = json::parse(*bytes, nullptr, false);
    if (!j.is_discarded() && j.is_object()) {
      l.Turns = memberInt(j, "turns").value_or(0);
      if (const json* cmds = findMember(j, "commands"); cmds != nullptr && cmds->is_object()) {
        for (const auto& [text, value] : cmds->items()) {
          if (!value.is_object()) continue;
          learnedCmd& c = l.Cmds[text];
          c.Good = memberInt(value, "good").value_or(0);
          c.Streak = memberInt(value, "streak").value_or(0);
          c.Last = memberInt(value, "last").value_or(0);
          c.Use = memberString(value, "stattdessen").value_or("");
        }
      }
      readCounts(j, "files", l.Files);
      readCounts(j, "tools", l.Tools);
    }
  }
  l.Folder = folder;
  return l;
}

// A turn without tool uses changes nothing, so Turns is not increased. A failure to create the
// folder is ignored here; writeAtomic reports it.
Status learnTurn(const std::string& folder, const std::vector<toolUse>& uses) {
  if (uses.empty()) return {};
  std::lock_guard lock(learnedLock());
  Learned l = loadLearned(folder);
  l.add(uses);
  const std::filesystem::path path = learnFile(folder);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return writeAtomic(path, encode(l));
}

Status forgetLearned(const std::string& folder) {
  std::lock_guard lock(learnedLock());
  // A file that is already gone counts as forgotten.
  if (::unlink(learnFile(folder).c_str()) != 0 && errno != ENOENT) {
    return fail(errnoError("Das Gelernte lässt sich nicht löschen", errno));
  }
  return {};
}

}  // namespace varnix
