#include "tools/git/git.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/process_path.h"
#include "tools/git/programs.h"
#include "tools/group_run.h"

namespace varnix {

namespace {

constexpr size_t kErrorTextLimit = 3000;
// Only the beginning of what git says on standard error ever reaches the user.
constexpr size_t kErrorKeep = 65536;
// More settings than any real repository has; includes count too.
constexpr size_t kSettingsLimit = size_t{4} << 20;
// Submodules, their submodules included, whose settings are read.
constexpr size_t kNestedLimit = 100;

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string findGit() {
  std::string found = findProgram("git");
  if (!found.empty()) return found;
  for (const char* var : {"ProgramFiles", "ProgramW6432", "LocalAppData"}) {
    const char* base = std::getenv(var);
    if (base == nullptr || *base == '\0') continue;
    for (const char* below : {"/Git/cmd/git.exe", "/Programs/Git/cmd/git.exe"}) {
      const std::string candidate = std::string(base) + below;
      if (isFile(candidate)) return candidate;
    }
  }
  return {};
}

namespace {

// Where the command's name stands in `args`: after leading "-c" pairs.
size_t commandAt(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
  return i;
}

std::string commandName(const std::vector<std::string>& args) {
  const size_t i = commandAt(args);
  return i < args.size() ? args[i] : std::string();
}

// With kNoTempFiles among the paths the pathspecs cannot be literal as a
// whole; every other path is then made literal one by one.
bool literalPaths(std::vector<std::string>& args) {
  const auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes == args.end() || std::find(dashes, args.end(), kNoTempFiles) == args.end()) return true;
  for (auto it = dashes + 1; it != args.end(); ++it) {
    if (*it != kNoTempFiles) *it = ":(literal)" + *it;
  }
  return false;
}

struct gitEnd {
  GroupEnd end;
  std::string err;
};

// One git process: no prompt, no pager, English messages; paths literal
// unless `literal` is false (then the caller marks each one).
Result<gitEnd> startGit(const Context& run, const std::string& git, const std::string& folder,
                        std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                        std::string_view input, OutputFunc output, bool literal = true) {
  auto err = std::make_shared<std::string>();
  ProcessSpec spec;
  spec.program = git;
  spec.args = std::move(args);
  spec.folder = folder;
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_OPTIONAL_LOCKS", "0"},
              {"GIT_LITERAL_PATHSPECS", literal ? "1" : "0"},
              {"GIT_EDITOR", "true"},
              {"LC_ALL", "C.UTF-8"}};
  // Set, it outranks the repository's sequence.editor.
  if (std::getenv("GIT_SEQUENCE_EDITOR") == nullptr) spec.env.push_back({"GIT_SEQUENCE_EDITOR", "true"});
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  if (!input.empty()) spec.input = std::string(input);
  spec.output = std::move(output);
  spec.errors = [err](std::string_view bytes) {
    err->append(bytes.substr(0, kErrorKeep - std::min(kErrorKeep, err->size())));
  };
  spec.outputWait = std::chrono::seconds(2);
  auto ended = runToEnd(run, std::move(spec));
  if (!ended) return fail(ended.error());
  return gitEnd{*ended, std::move(*err)};
}

Error failure(const std::vector<std::string>& args, const std::string& said) {
  const std::string combined = toValidUtf8(trimSpace(said));
  if (combined.find("not a git repository") != std::string::npos) {
    return Error(std::string(kNotRepository), ErrorKind::NotRepository);
  }
  return Error("git " + commandName(args) + ": " + cutEnd(combined, kErrorTextLimit));
}

Error stopped(const Context& ctx) {
  return Error("Git wurde abgebrochen", ctx.done() ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded);
}

constexpr std::string_view kSettingsTooLarge = "Die Git-Einstellungen dieses Projekts sind zu groß.";

// What a git command that only reads prints, up to `limit` bytes, beyond
// which it fails with `tooLarge`; errors as for the command `args` the
// reading serves.
Result<std::string> readQuietly(const Context& ctx, const Context& run, const std::string& git,
                                const std::string& folder, std::vector<std::string> reading,
                                const std::vector<std::string>& args, size_t limit, std::string_view tooLarge,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
  auto out = std::make_shared<std::string>();
  auto tooMuch = std::make_shared<bool>(false);
  const Context stop = run.withCancel();
  auto keep = [out, tooMuch, stop, limit](std::string_view bytes) {
    if (*tooMuch) return;
    if (bytes.size() > limit - out->size()) {
      *tooMuch = true;
      stop.cancel();
      return;
    }
    out->append(bytes);
  };
  auto read = startGit(stop, git, folder, std::move(reading), std::move(env), "", keep);
  if (!read) return fail(read.error());
  if (*tooMuch) return fail("git " + commandName(args) + ": " + std::string(tooLarge));
  if (read->end.killed) return fail(stopped(ctx));
  if (read->end.code != 0) return fail(failure(args, read->err));
  return std::move(*out);
}

// The checked-out submodules below `folder`, from `git ls-files -s -z`.
std::vector<std::string> nestedRepositories(const std::string& folder, std::string_view index) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < index.size()) {
    size_t end = index.find('\0', at);
    if (end == std::string_view::npos) end = index.size();
    const std::string_view entry = index.substr(at, end - at);
    at = end + 1;
    const size_t tab = entry.find('\t');
    if (!entry.starts_with("160000 ") || tab == std::string_view::npos) continue;
    const std::string path = folder + "/" + std::string(entry.substr(tab + 1));
    struct stat st {};
    if (::lstat((path + "/.git").c_str(), &st) == 0) out.push_back(path);
  }
  return out;
}

// The settings of the repository in `folder` as `git config --show-scope -z
// --list` prints them (reading them runs nothing). With `nested`, those of
// every checked-out submodule follow: git add looks into each with a git of
// its own, which reads them.
Result<std::string> settingsOf(const Context& ctx, const Context& run, const std::string& git,
                               const std::string& folder, const std::vector<std::string>& args, bool nested) {
  auto listing = readQuietly(ctx, run, git, folder, {"--no-pager", "config", "--show-scope", "-z", "--list"}, args,
                             kSettingsLimit, kSettingsTooLarge);
  if (!listing || !nested) return listing;
  std::vector<std::string> waiting = {folder};
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (waiting.size() > kNestedLimit) {
      return fail("git " + commandName(args) + ": Das Projekt enthält zu viele eingebettete Git-Projekte.");
    }
    // As git looks into a submodule: its own .git there, never a folder above.
    std::vector<std::pair<std::string, std::string>> inside;
    if (i > 0) {
      inside = {{"GIT_DIR", ".git"}};
      auto more = readQuietly(ctx, run, git, waiting[i], {"--no-pager", "config", "--show-scope", "-z", "--list"},
                              args, kSettingsLimit - listing->size(), kSettingsTooLarge, inside);
      // No repository there: git does not look into it either.
      if (!more && more.error().is(ErrorKind::NotRepository)) continue;
      if (!more) return fail(more.error());
      listing->append(*more);
    }
    auto index = readQuietly(ctx, run, git, waiting[i],
                             {"--no-pager", "-c", "core.fsmonitor=false", "ls-files", "-s", "-z"}, args,
                             kGitOutputLimit, "Das Projekt hat zu viele Dateien.", inside);
    if (!index && i > 0 && index.error().is(ErrorKind::NotRepository)) continue;
    if (!index) return fail(index.error());
    for (std::string& path : nestedRepositories(waiting[i], *index)) waiting.push_back(std::move(path));
  }
  return listing;
}

using gitLine = std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>;

// The command line, and the environment beside it, that keeps every program
// the settings name from running.
gitLine lockedDown(const GitProgramsOff& off, const std::vector<std::string>& args) {
  std::vector<std::string> line = {"--no-pager", "-c", "core.quotepath=false", "-c", "core.longpaths=true",
                                   "-c", "color.ui=false"};
  for (const GitSetting& s : gitAlwaysOff()) {
    line.push_back("-c");
    line.push_back(s.key + "=" + s.value);
  }
  // Names may hold "=", which "-c" would split at; --config-env splits at the last one.
  std::vector<std::pair<std::string, std::string>> env = off.env;
  std::map<std::string, std::string> variables;
  for (const GitSetting& s : off.settings) {
    auto [it, fresh] = variables.try_emplace(s.value, "VARNIX_GIT_VALUE_" + std::to_string(variables.size()));
    if (fresh) env.push_back({it->second, s.value});
    line.push_back("--config-env=" + s.key + "=" + it->second);
  }
  const size_t at = commandAt(args);
  line.insert(line.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())));
  if (at < args.size()) {
    const std::vector<std::string> flags = gitCommandFlags(args[at], off);
    line.insert(line.end(), flags.begin(), flags.end());
    line.insert(line.end(), args.begin() + static_cast<std::ptrdiff_t>(at + 1), args.end());
  }
  return {std::move(line), std::move(env)};
}

// streamGit; `kept` is what the sink kept of the output, for the error text.
Status runLockedDown(const Context& ctx, const std::string& folder, std::chrono::seconds limit, std::string_view input,
                     const std::vector<std::string>& args, const GitSink& sink, const std::string* kept) {
  const std::string git = findGit();
  if (git.empty()) return fail(std::string(kGitMissing));
  const Context run = ctx.withTimeout(limit);
  auto settings = settingsOf(ctx, run, git, folder, args, commandName(args) == "add");
  if (!settings) return fail(settings.error());
  auto off = gitProgramsOff(*settings);
  if (!off) return fail("git " + commandName(args) + ": " + off.error().text());
  std::vector<std::string> pathsMarked = args;
  const bool literal = literalPaths(pathsMarked);
  gitLine line = lockedDown(*off, pathsMarked);

  const Context command = run.withCancel();
  auto enough = std::make_shared<bool>(false);
  auto ended = startGit(command, git, folder, std::move(line.first), std::move(line.second), input,
                        [sink, enough, command](std::string_view bytes) {
                          if (*enough) return;
                          if (!sink(bytes)) {
                            *enough = true;
                            command.cancel();
                          }
                        },
                        literal);
  if (!ended) return fail(ended.error());
  if (*enough) return {};
  if (ended->end.killed) return fail(stopped(ctx));
  if (ended->end.code != 0) return fail(failure(args, ended->err + "\n" + (kept ? *kept : std::string())));
  return {};
}

}  // namespace

Status streamGit(const Context& ctx, const std::string& folder, std::chrono::seconds limit, std::string_view input,
                 const std::vector<std::string>& args, const GitSink& sink) {
  return runLockedDown(ctx, folder, limit, input, args, sink, nullptr);
}

Result<std::string> runGit(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           std::string_view input, const std::vector<std::string>& args, size_t maxOutput) {
  std::string out;
  bool tooMuch = false;
  auto ran = runLockedDown(
      ctx, folder, limit, input, args,
      [&](std::string_view bytes) {
        if (bytes.size() > maxOutput - out.size()) {
          // Ends git: the rest would only fill the memory.
          tooMuch = true;
          return false;
        }
        out.append(bytes);
        return true;
      },
      &out);
  if (!ran) return fail(ran.error());
  if (tooMuch) return fail("git " + commandName(args) + ": Die Ausgabe ist zu groß, git wurde abgebrochen.");
  return crlfToLf(out);
}

Result<GitHead> runGitHead(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           const std::vector<std::string>& args, size_t keep) {
  GitHead head;
  auto ran = runLockedDown(
      ctx, folder, limit, "", args,
      [&](std::string_view bytes) {
        if (bytes.size() > keep - head.text.size()) {
          // Ends git once the beginning is read: the rest is not shown.
          head.text.append(bytes.substr(0, keep - head.text.size()));
          head.cut = true;
          return false;
        }
        head.text.append(bytes);
        return true;
      },
      &head.text);
  if (!ran) return fail(ran.error());
  head.text = crlfToLf(head.text);
  return head;
}

}  // namespace varnix
