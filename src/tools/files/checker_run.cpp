#include "tools/files/checker_run.h"

#include <filesystem>
#include <mutex>

#include "base/context.h"
#include "platform/process.h"

namespace varnix {

namespace {

constexpr size_t kOutputLimit = 256 * 1024;

}  // namespace

CheckerRun runChecker(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
  CheckerRun run;
  std::mutex outputMu;
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  std::error_code ec;
  spec.folder = std::filesystem::temp_directory_path(ec).string();
  spec.output = [&](std::string_view piece) {
    std::lock_guard lock(outputMu);
    const size_t room = kOutputLimit - std::min(kOutputLimit, run.output.size());
    run.output.append(piece.substr(0, room));
  };
  auto started = startGroup(std::move(spec));
  if (!started) return run;
  run.started = true;
  const std::shared_ptr<ProcGroup> group = std::move(*started);
  const Context ctx = Context().withTimeout(timeout);
  int code = -1;
  {
    CancelHook killAtDeadline(ctx, [group] { group->kill(); });
    code = group->wait();
  }
  run.timedOut = ctx.done();
  // Whatever the checker left behind goes with it.
  group->release(false);
  group->finishOutput();
  if (!run.timedOut) run.failed = code != 0;
  std::lock_guard lock(outputMu);
  return run;
}

}  // namespace varnix
