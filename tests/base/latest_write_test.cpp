/*
 * Tests LatestWrite, which writes a file on its own thread from render callbacks. queue returns a
 * number without waiting for a running write. Contents queued while a write runs fold into one
 * write of the newest. settle(n) waits until number n is covered and reports whether the write
 * succeeded. A Written callback runs only for content that reached the disk, and an error callback
 * receives failed writes. The destructor writes what is still queued, while close drops it and
 * refuses later content. A Gate holds renders back so the tests can queue while a write hangs.
 */
#include "base/latest_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "support/temp_dir.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;

// Holds every render until opened, and counts the renders.
class Gate {
 public:
  // The returned render counts its entry, blocks until open(), then logs and returns its text. The
  // entry count tells a test that the writer's thread is inside this render.
  LatestWrite::Render content(std::string text) {
    return [this, text = std::move(text)] {
      std::unique_lock lock(mu_);
      ++entered_;
      // Wakes waitEntered, which waits on the same condition variable.
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      renders_.push_back(text);
      return text;
    };
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mu_);
    // Bounded to 10 seconds, so a hang fails the test instead of blocking it; returns false on
    // timeout.
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  std::vector<std::string> renders() {
    std::lock_guard lock(mu_);
    return renders_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Once set, it releases every waiting render, and every later render passes straight through.
  bool open_ = false;
  int entered_ = 0;
  std::vector<std::string> renders_;
};

TEST(LatestWrite, QueuingNeverWaitsAndAQueuedBurstCostsOneWrite) {
  TempDir dir;
  Gate gate;
  LatestWrite writer(dir / "datei.json");
  const uint64_t first = writer.queue(gate.content("eins"));
  // Waiting for the entry makes sure the queues below happen while this write is held.
  ASSERT_TRUE(gate.waitEntered(1)) << "the first write runs on the writer's thread";

  // The write hangs; queuing goes on without waiting for it.
  auto queued = std::async(std::launch::async, [&] {
    writer.queue(gate.content("zwei"));
    writer.queue(gate.content("drei"));
    // Queued from another thread, so a queue call that blocks shows up as a timeout rather than a
    // deadlock.
    return writer.queue(gate.content("vier"));
  });
  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready) << "queue waited for a running write";
  const uint64_t last = queued.get();
  EXPECT_GT(last, first);

  gate.open();
  ASSERT_TRUE(writer.settle(last));
  EXPECT_EQ(readFile(dir / "datei.json"), "vier");
  // "zwei" and "drei" were replaced before they were rendered, so only two renders ran.
  EXPECT_EQ(gate.renders(), (std::vector<std::string>{"eins", "vier"})) << "the waiting ones fold into one write";
  EXPECT_TRUE(writer.settle(first)) << "an older number is covered by the newer write";
}

TEST(LatestWrite, OnlyAContentThatReachedTheDiskIsToldOfIt) {
  TempDir dir;
  const auto file = dir / "sub" / "x.json";
  std::mutex mu;
  // What the file held when each content's callback ran.
  std::vector<std::pair<std::string, std::string>> told;
  const auto tell = [&](std::string name) -> LatestWrite::Written {
    return [&, name] {
      std::lock_guard lock(mu);
      told.emplace_back(name, readFile(file));
    };
  };
  Gate gate;
  LatestWrite writer(file);
  // A failed write tells nothing.
  std::ofstream(dir / "sub") << "kein Ordner";
  // settle reports the failure, and the "null" callback never runs.
  EXPECT_FALSE(writer.settle(writer.queue([] { return std::string("null"); }, tell("null"))));
  // With the file gone, later writes create the directory and succeed.
  std::filesystem::remove(dir / "sub");

  writer.queue(gate.content("eins"), tell("eins"));
  ASSERT_TRUE(gate.waitEntered(1));
  // "zwei" is folded into "drei" and never written.
  writer.queue([] { return std::string("zwei"); }, tell("zwei"));
  const uint64_t last = writer.queue([] { return std::string("drei"); }, tell("drei"));
  gate.open();
  ASSERT_TRUE(writer.settle(last));
  std::lock_guard lock(mu);
  // Each callback saw its own content already in the file, so callbacks run after the write lands.
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"eins", "eins"}, {"drei", "drei"}}));
}

TEST(LatestWrite, FailedWriteIsReportedToTheCallbackAndTheWaiter) {
  TempDir dir;
  std::ofstream(dir / "datei") << "kein Ordner";
  std::mutex mu;
  std::vector<std::string> reported;
  // The error callback runs on the writer's thread, hence the mutex.
  LatestWrite writer(dir / "datei" / "x.json", [&](const Error& e) {
    std::lock_guard lock(mu);
    reported.push_back(e.text());
  });
  auto saved = writer.settle(writer.queue([] { return std::string("inhalt"); }));
  ASSERT_FALSE(saved);
  std::lock_guard lock(mu);
  ASSERT_EQ(reported.size(), 1u);
  // The callback and settle receive the same error.
  EXPECT_EQ(reported[0], saved.error().text());
}

TEST(LatestWrite, ALaterGoodWriteClearsTheFailureAndTheDestructorWritesWhatIsQueued) {
  TempDir dir;
  const auto file = dir / "sub" / "x.json";
  std::ofstream(dir / "sub") << "kein Ordner";
  {
    Gate gate;  // outlives the writer, whose thread may still be inside its render
    LatestWrite writer(file);
    // The first write fails, and a later success is reported as such, so a failure does not stick.
    EXPECT_FALSE(writer.settle(writer.queue([] { return std::string("eins"); })));
    std::filesystem::remove(dir / "sub");
    EXPECT_TRUE(writer.settle(writer.queue([] { return std::string("zwei"); })));
    EXPECT_EQ(readFile(file), "zwei");

    writer.queue(gate.content("drei"));
    ASSERT_TRUE(gate.waitEntered(1));
    // "vier" is queued behind the held "drei"; leaving the scope must still write it.
    writer.queue([] { return std::string("vier"); });
    gate.open();
  }
  EXPECT_EQ(readFile(file), "vier") << "nothing queued is lost when the writer goes";
}

TEST(LatestWrite, CloseDropsWhatIsQueuedAndWritesNothingMore) {
  TempDir dir;
  const auto file = dir / "x.json";
  Gate gate;
  LatestWrite writer(file);
  writer.queue(gate.content("eins"));
  ASSERT_TRUE(gate.waitEntered(1));
  const uint64_t dropped = writer.queue([] { return std::string("zwei"); });

  // close runs on another thread so the test can see it block.
  auto closed = std::async(std::launch::async, [&] { writer.close(); });
  EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout) << "close waits for the running write";
  gate.open();
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(readFile(file), "eins");

  std::filesystem::remove(file);
  // settle on a number that close dropped returns at once instead of waiting for a write that
  // never comes.
  EXPECT_TRUE(writer.settle(dropped)) << "waiting for dropped content returns";
  // After close, queue returns 0 and nothing is written.
  EXPECT_EQ(writer.queue([] { return std::string("drei"); }), 0u);
  EXPECT_TRUE(writer.settle());
  EXPECT_FALSE(std::filesystem::exists(file)) << "a closed writer writes nothing";
}

}  // namespace
}  // namespace varnix
