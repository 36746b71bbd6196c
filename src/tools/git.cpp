#include "tools/git.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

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
  const std::string git = findGit();
  if (git.empty()) return fail(std::string(kGitMissing));
  const Context run = ctx.withTimeout(limit);

  // Written by the group's reading thread only, read after it was joined.
  auto out = std::make_shared<std::string>();
  auto err = std::make_shared<std::string>();
  auto tooMuch = std::make_shared<bool>(false);
  ProcessSpec spec;
  spec.program = git;
  spec.args = {"--no-pager", "-c", "core.quotepath=false", "-c", "core.fsmonitor=false",
               "-c", "core.longpaths=true", "-c", "color.ui=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.folder = folder;
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_OPTIONAL_LOCKS", "0"},
              {"GIT_LITERAL_PATHSPECS", "1"},
              {"GIT_EDITOR", "true"},
              {"LC_ALL", "C.UTF-8"}};
  if (!input.empty()) spec.input = std::string(input);
  spec.output = [out, tooMuch, run, maxOutput](std::string_view bytes) {
    if (*tooMuch) return;
    if (bytes.size() > maxOutput - out->size()) {
      // Ends git: the rest would only fill the memory.
      *tooMuch = true;
      run.cancel();
      return;
    }
    out->append(bytes);
  };
  spec.errors = [err](std::string_view bytes) {
    err->append(bytes.substr(0, kErrorKeep - std::min(kErrorKeep, err->size())));
  };
  spec.outputWait = std::chrono::seconds(2);

  auto ended = runToEnd(run, std::move(spec));
  if (!ended) return fail(ended.error());
  const int code = ended->code;

  if (*tooMuch) {
    return fail("git " + commandName(args) + ": Die Ausgabe ist zu groß, git wurde abgebrochen.");
  }
  if (ended->killed) {
    const ErrorKind kind = ctx.done() ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded;
    return fail("Git wurde abgebrochen", kind);
  }
  if (code != 0) {
    const std::string combined = toValidUtf8(trimSpace(*err + "\n" + *out));
    if (combined.find("not a git repository") != std::string::npos) {
      return fail(std::string(kNotRepository), ErrorKind::NotRepository);
    }
    return fail("git " + commandName(args) + ": " + cutEnd(combined, kErrorTextLimit));
  }
  return crlfToLf(*out);
}

}  // namespace varnix
