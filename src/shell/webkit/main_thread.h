#pragma once
// Work for the GTK main thread from any thread. The main thread never waits
// on another thread; other threads may wait on it, but give up once the
// window has ended.
#include <atomic>
#include <functional>

namespace varnix {

// Queues `fn` for the main thread and returns at once.
void postToMain(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it (at once when called there).
// False when the window ended before it ran; `fn` must then own what it uses.
bool runOnMain(std::function<void()> fn, const std::atomic<bool>& ended);

// Marks the calling thread as the GTK main thread.
void markMainThread();
bool onMainThread();

}  // namespace varnix
