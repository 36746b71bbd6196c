#pragma once
// The background tasks of the backend (turns), so that the backend can wait
// for them before it goes away.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "base/error.h"

namespace varnix {

class Tasks {
 public:
  Tasks() = default;
  // Waits for every task.
  ~Tasks() { wait(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Runs `work` on a thread of its own; an error when no thread can be had.
  Status run(std::function<void()> work);
  // Returns once no task runs.
  void wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

}  // namespace varnix
