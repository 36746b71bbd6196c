/*
 * Tests Context trees, which carry cancellation and deadlines, then Slot, a one-value channel
 * whose blocking calls take a Context, then Timer. Cancellation flows from parent to children
 * only. Callbacks registered through onCancel or a CancelHook run at most once, and destroying a
 * hook must either suppress its callback or wait for it to finish. Timing checks use wide margins,
 * and one test measures heap growth through testing::heapInUse.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "base/slot.h"
#include "base/timer.h"
#include "support/eventually.h"
#include "support/heap_use.h"

namespace varnix {
namespace {

using testing::eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// background is the root: cancel has no effect, it has no error or deadline, and onCancel returns
// 0 without running the callback.
TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::background();
  bg.cancel();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err().has_value());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_EQ(bg.onCancel([] { FAIL() << "never called"; }), 0u);
}

TEST(Context, CancelEndsChildrenNotParent) {
  Context parent = Context::background().withCancel();
  Context child = parent.withCancel();
  Context grandchild = child.withCancel();
  child.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  ASSERT_TRUE(grandchild.err().has_value());
  EXPECT_TRUE(grandchild.err()->is(ErrorKind::Cancelled));
}

// Repeated cancels, from the parent and the child, still run the callback exactly once.
TEST(Context, ParentCancelReachesChildrenAndCallbacksOnce) {
  Context parent = Context::background().withCancel();
  Context child = parent.withCancel();
  int calls = 0;
  child.onCancel([&] { ++calls; });
  parent.cancel();
  parent.cancel();
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_EQ(calls, 1);
}

TEST(Context, ChildOfEndedParentIsEndedAtOnce) {
  // A 0ms timeout is already past, so the child is ended from creation with the parent's
  // DeadlineExceeded.
  Context parent = Context::background().withTimeout(0ms);
  Context child = parent.withCancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err()->is(ErrorKind::DeadlineExceeded));
  int calls = 0;
  // On an ended context, onCancel returns 0 and runs the callback before returning.
  EXPECT_EQ(child.onCancel([&] { ++calls; }), 0u);
  EXPECT_EQ(calls, 1) << "a callback on an ended context runs at once";
}

TEST(Context, RemovedCallbackDoesNotRun) {
  Context ctx = Context::background().withCancel();
  bool ran = false;
  {
    // Destroying the hook before cancel unregisters its callback.
    CancelHook hook(ctx, [&] { ran = true; });
  }
  ctx.cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, HookGoneWhileItsCallbackRunsWaitsForIt) {
  // The callback uses the hook owner's stack: the owner may not leave before it is done.
  Context ctx = Context::background().withCancel();
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread canceller;
  {
    CancelHook hook(ctx, [&] {
      started = true;
      std::this_thread::sleep_for(200ms);
      finished = true;
    });
    // Cancel runs on another thread. The scope exits once the callback has started, so the hook's
    // destructor runs while the callback sleeps and must block until it finishes.
    canceller = std::thread([&] { ctx.cancel(); });
    while (!started) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(finished) << "the hook went away while its callback still ran";
  canceller.join();
}

TEST(Context, CallbackRemovedByAnEarlierOneNeverRuns) {
  Context ctx = Context::background().withCancel();
  bool secondRan = false;
  std::unique_ptr<CancelHook> second;
  // The first callback frees the second hook, and with it what the second one would use.
  CancelHook first(ctx, [&] { second.reset(); });
  // The test relies on callbacks running in registration order: first resets second before its
  // turn, and the removed callback must then be skipped.
  second = std::make_unique<CancelHook>(ctx, [&] { secondRan = true; });
  ctx.cancel();
  EXPECT_FALSE(secondRan);
}

TEST(Context, CallbackMayDropItsOwnHook) {
  Context ctx = Context::background().withCancel();
  std::unique_ptr<CancelHook> hook;
  bool ran = false;
  // Resetting the hook inside its own callback must not block forever on the wait for a running
  // callback.
  hook = std::make_unique<CancelHook>(ctx, [&] {
    ran = true;
    hook.reset();
  });
  ctx.cancel();
  EXPECT_TRUE(ran);
  EXPECT_EQ(hook, nullptr);
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  Context ctx = Context::background().withTimeout(30ms);
  const auto start = Clock::now();
  // wait returns true once the context ends within the limit, which here is after about 30ms.
  EXPECT_TRUE(ctx.wait(5s));
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(ctx.err()->is(ErrorKind::DeadlineExceeded));
  EXPECT_EQ(ctx.err()->text(), "Zeitlimit überschritten");
}

TEST(Context, ChildKeepsTheEarlierDeadline) {
  Context parent = Context::background().withTimeout(30ms);
  // withTimeout never reaches past a parent's deadline, so the child keeps 30ms rather than 1h.
  Context child = parent.withTimeout(1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
  EXPECT_TRUE(child.wait(5s));
  EXPECT_TRUE(child.err()->is(ErrorKind::DeadlineExceeded));
}

TEST(Context, WaitWakesAtOnceOnCancel) {
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  const auto start = Clock::now();
  EXPECT_TRUE(ctx.wait(10s));
  EXPECT_LT(Clock::now() - start, 2s);
  canceller.join();
  // wait returns false when the time runs out while the context is still live.
  EXPECT_FALSE(Context::background().withCancel().wait(1ms));
}

TEST(Context, ManyShortLivedChildrenDoNotPileUpInParent) {
  // A long-lived context (a session's) sees a child for every call; a gone
  // child must leave nothing behind in its parent.
  Context parent = Context::background().withCancel();
  const auto makeChildren = [&] {
    for (int i = 0; i < 10000; ++i) {
      Context child = parent.withTimeout(1h);
      (void)child;
    }
  };
  // The first round absorbs one-time allocations, so the measured round shows only what gone
  // children leave behind.
  makeChildren();
  const size_t before = testing::heapInUse();
  makeChildren();
  const size_t after = testing::heapInUse();
  // Kept, each would hold a few hundred bytes: megabytes for these.
  EXPECT_LT(after, before + 100000) << "grew by " << after - before << " bytes";

  int calls = 0;
  // After the churn, a live child must still be reached by the parent's cancel.
  Context kept = parent.withCancel();
  kept.onCancel([&] { ++calls; });
  parent.cancel();
  EXPECT_EQ(calls, 1);
}

TEST(Slot, ReceiveGetsValueSentFromOtherThread) {
  Slot<std::string> slot;
  std::thread sender([&] { slot.trySend("ja"); });
  auto got = slot.receive(Context::background());
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "ja");
}

TEST(Slot, HoldsOneValue) {
  Slot<int> slot;
  EXPECT_TRUE(slot.trySend(1));
  // The slot is full after one value, so the second trySend is refused rather than queued.
  EXPECT_FALSE(slot.trySend(2));
  EXPECT_EQ(slot.tryReceive(), 1);
  EXPECT_EQ(slot.tryReceive(), std::nullopt);
}

TEST(Slot, ReceiveEndsWhenContextIsCancelled) {
  Slot<int> slot;
  Context ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  const auto start = Clock::now();
  auto got = slot.receive(ctx);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  // receive gives back the context's Cancelled error instead of a value.
  EXPECT_TRUE(got.error().is(ErrorKind::Cancelled));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Slot, BlockingSendWaitsForRoom) {
  Slot<int> slot;
  ASSERT_TRUE(slot.trySend(1));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(slot.send(Context::background(), 2).has_value());
    sent = true;
  });
  // After 20ms a send that did not block would have returned. It must still wait because the slot
  // holds 1.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(slot.receive(Context::background()).value(), 1);
  EXPECT_EQ(slot.receive(Context::background()).value(), 2);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Timer, FiresOnceAfterDelay) {
  std::atomic<int> fired{0};
  Timer t(10ms, [&] { ++fired; });
  ASSERT_TRUE(eventually([&] { return fired == 1; }));
  // stop returns false when the timer has already fired.
  EXPECT_FALSE(t.stop());
}

TEST(Timer, StopPreventsFiring) {
  std::atomic<int> fired{0};
  Timer t(500ms, [&] { ++fired; });
  EXPECT_TRUE(t.stop());
  // A timer armed after it, with a later deadline, has fired: the stopped one's time has passed.
  std::atomic<int> later{0};
  Timer after(600ms, [&] { ++later; });
  ASSERT_TRUE(eventually([&] { return later == 1; }));
  EXPECT_EQ(fired, 0);
}

TEST(Timer, ResetPushesTheDeadlineOutAndRearmsAfterFiring) {
  std::atomic<int> fired{0};
  // Wide margins: a loaded machine may oversleep a short wait by tens of milliseconds.
  Timer t(400ms, [&] { ++fired; });
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(100ms);
    // Each reset, 100ms apart, moves the 400ms deadline out again and returns true because the
    // timer has not fired.
    EXPECT_TRUE(t.reset(400ms));
  }
  EXPECT_EQ(fired, 0) << "kept alive by resets";
  ASSERT_TRUE(eventually([&] { return fired == 1; }));
  // After firing, reset returns false but arms the timer again, so it fires a second time.
  EXPECT_FALSE(t.reset(5ms));
  ASSERT_TRUE(eventually([&] { return fired == 2; }));
  EXPECT_EQ(fired, 2);
}

TEST(Timer, OrderFollowsDeadlines) {
  std::mutex mu;
  std::vector<int> order;
  auto record = [&](int v) {
    std::lock_guard lock(mu);
    order.push_back(v);
  };
  // late is created first, so the order checks deadlines, not creation. The loop gives up after
  // 400 rounds of 5ms, about 2s.
  Timer late(300ms, [&] { record(2); });
  Timer early(10ms, [&] { record(1); });
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(mu);
      if (order.size() == 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Timer, StopWaitsForRunningCallback) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  Timer t(1ms, [&] {
    inside = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  // Called while the callback sleeps, stop must return only after the callback has finished.
  t.stop();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace varnix
