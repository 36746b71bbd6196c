/*
 * Moves work onto the thread running GLib's default main context, which markMainThread must have
 * recorded first. postToMain queues a heap copy of the function that GLib frees after the run.
 * runOnMain waits on a shared flag, checking `ended` every 100 ms so the caller can give up.
 */
#include "shell/webkit/main_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace varnix {

namespace {

std::thread::id mainId;

gboolean runQueued(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void dropQueued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void markMainThread() { mainId = std::this_thread::get_id(); }
bool onMainThread() { return std::this_thread::get_id() == mainId; }

void postToMain(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runQueued, new std::function<void()>(std::move(fn)),
                             dropQueued);
}

bool runOnMain(std::function<void()> fn, const std::atomic<bool>& ended) {
  if (onMainThread()) {
    fn();
    return true;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared so that the queued call can still set it after the waiter has returned false and left.
  auto done = std::make_shared<Done>();
  postToMain([fn = std::move(fn), done] {
    fn();
    {
      std::lock_guard lock(done->mu);
      done->done = true;
    }
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mu);
  while (!done->done) {
    if (ended) return false;
    done->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace varnix
