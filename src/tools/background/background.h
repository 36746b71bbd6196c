#pragma once
// The background commands of one session: development servers, watchers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/process.h"
#include "tools/live_writer.h"

namespace varnix {

// One background command as the window and the model see it.
struct BgInfo {
  std::string ID;
  std::string Command;
  bool Running = false;
  // Exit code once ended; -1 when unknown.
  int Code = -1;
  // Milliseconds since 1970-01-01 UTC.
  int64_t Started = 0;
  // The first local address the command announced.
  std::string URL;
};

nlohmann::ordered_json toJson(const BgInfo& info);

// Closed once, waited for by many.
class DoneSignal {
 public:
  void close();
  bool closed() const;
  // True when closed within `limit`; returns early when `ctx` ends.
  bool wait(const Context& ctx, std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

struct BgProc {
  // Guarded by the registry's lock.
  BgInfo info;
  std::shared_ptr<LiveWriter> out;
  std::shared_ptr<ProcGroup> group;
  // Closed when the process has ended and `info` says so.
  DoneSignal done;
  // The thread that waits for the end; guarded by the registry's lock.
  std::thread::id waiterId;
};

class Background {
 public:
  Background() = default;
  // Stops what still runs.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // After a start, after an address was found, after the end; never under the lock.
  std::function<void(const BgInfo&)> OnChange;
  // Live output of the command with that ID.
  std::function<void(const std::string& id, const std::string& text)> OnOutput;

  // Starts `command` with `shell` in `folder`; at most 6 run at a time.
  Result<std::shared_ptr<BgProc>> start(const std::vector<std::string>& shell, const std::string& folder,
                                        const std::string& command);
  // One live flush of the entry's output.
  void output(BgProc& entry, const std::string& text);
  Result<std::shared_ptr<BgProc>> find(std::string_view id) const;
  // Every entry in start order.
  std::vector<BgInfo> list() const;
  BgInfo info(const BgProc& entry) const;
  // Ends the command and everything it started; a finished one stops without error.
  Status stop(std::string_view id);
  // Stops every running command, all at once, and waits for them.
  void stopAll();

 private:
  void watch(const std::shared_ptr<BgProc>& entry);

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<BgProc>> procs_;
};

}  // namespace varnix
