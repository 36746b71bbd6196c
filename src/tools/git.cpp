#include "tools/git.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/text_bytes.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/process_path.h"
#include "tools/group_run.h"

namespace varnix {

namespace {

constexpr size_t kErrorTextLimit = 3000;
// Only the beginning of what git says on standard error ever reaches the user.
constexpr size_t kErrorKeep = 65536;

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The git command named in `args`: the first argument after leading "-c" pairs.
std::string commandName(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i + 1 < args.size() && args[i] == "-c") i += 2;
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

struct gitRun {
  GroupEnd end;
  std::string out;
  std::string err;
  // Standard output went past the limit and git was ended.
  bool overflow = false;
};

// Runs git to its end; with `keepHead` the output up to `maxOutput` is kept
// when there is more, else it is dropped.
Result<gitRun> runGitProcess(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                             std::string_view input, std::vector<std::string> args, size_t maxOutput,
                             bool keepHead) {
  const std::string git = findGit();
  if (git.empty()) return fail(std::string(kGitMissing));
  const Context run = ctx.withTimeout(limit);

  // Written by the group's reading thread only, read after it was joined.
  auto got = std::make_shared<gitRun>();
  ProcessSpec spec;
  spec.program = git;
  spec.args = {"--no-pager", "-c", "core.quotepath=false", "-c", "core.fsmonitor=false",
               "-c", "core.longpaths=true", "-c", "color.ui=false"};
  const bool literal = literalPaths(args);
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.folder = folder;
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_OPTIONAL_LOCKS", "0"},
              {"GIT_LITERAL_PATHSPECS", literal ? "1" : "0"},
              {"GIT_EDITOR", "true"},
              {"LC_ALL", "C.UTF-8"}};
  if (!input.empty()) spec.input = std::string(input);
  spec.output = [got, run, maxOutput, keepHead](std::string_view bytes) {
    if (got->overflow) return;
    const size_t room = maxOutput - got->out.size();
    if (bytes.size() > room) {
      // Ends git: the rest would only fill the memory.
      if (keepHead) got->out.append(bytes.substr(0, room));
      got->overflow = true;
      run.cancel();
      return;
    }
    got->out.append(bytes);
  };
  spec.errors = [got](std::string_view bytes) {
    got->err.append(bytes.substr(0, kErrorKeep - std::min(kErrorKeep, got->err.size())));
  };
  spec.outputWait = std::chrono::seconds(2);

  auto ended = runToEnd(run, std::move(spec));
  if (!ended) return fail(ended.error());
  got->end = *ended;
  return std::move(*got);
}

// The runner's error for a run that did not end well, if it did not.
std::optional<Error> runError(const Context& ctx, const std::vector<std::string>& args, const gitRun& ran) {
  if (ran.end.killed) {
    const ErrorKind kind = ctx.done() ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded;
    return Error("Git wurde abgebrochen", kind);
  }
  if (ran.end.code != 0) {
    const std::string combined = toValidUtf8(trimSpace(ran.err + "\n" + ran.out));
    if (combined.find("not a git repository") != std::string::npos) {
      return Error(std::string(kNotRepository), ErrorKind::NotRepository);
    }
    return Error("git " + commandName(args) + ": " + cutEnd(combined, kErrorTextLimit));
  }
  return std::nullopt;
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

Result<std::string> runGit(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           std::string_view input, const std::vector<std::string>& args, size_t maxOutput) {
  auto ran = runGitProcess(ctx, folder, limit, input, args, maxOutput, false);
  if (!ran) return fail(ran.error());
  if (ran->overflow) {
    return fail("git " + commandName(args) + ": Die Ausgabe ist zu groß, git wurde abgebrochen.");
  }
  if (auto failed = runError(ctx, args, *ran)) return fail(*failed);
  return crlfToLf(ran->out);
}

Result<GitHead> runGitHead(const Context& ctx, const std::string& folder, std::chrono::seconds limit,
                           const std::vector<std::string>& args, size_t keep) {
  auto ran = runGitProcess(ctx, folder, limit, "", args, keep, true);
  if (!ran) return fail(ran.error());
  // Ended by the cut, not by a failure.
  if (ran->overflow) return GitHead{crlfToLf(ran->out), true};
  if (auto failed = runError(ctx, args, *ran)) return fail(*failed);
  return GitHead{crlfToLf(ran->out), false};
}

}  // namespace varnix
