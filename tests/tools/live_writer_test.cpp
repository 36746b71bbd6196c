#include "tools/live_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/timer.h"
#include "base/utf8.h"
#include "platform/process_probe.h"

namespace varnix {
namespace {

using namespace std::chrono_literals;

// Collects what a writer shows live.
struct Shown {
  std::mutex mu;
  std::vector<std::string> chunks;
  LiveWriter::EmitFunc sink() {
    return [this](const std::string& t) {
      std::lock_guard lock(mu);
      chunks.push_back(t);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return chunks;
  }
};

TEST(CleanOutput, LineEndsAndTerminalControl) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"10%\r20%\r", "10%\n20%\n"},
      {"\x1b[1;31mrot\x1b[0m \x1b[?25lweg\x1b[2K", "rot weg"},
      {"\x1b]0;Titel\avorher", "vorher"},
      {"\x1b]0;ohne Ende", "\x1b]0;ohne Ende"},
      {"grün\r\n", "grün\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanOutput(c.in), c.want) << c.in;
}

TEST(LiveWriter, TextIsCleanedWithoutTrailingLineEnds) {
  LiveWriter w;
  w.Write("eins\r\n");
  w.Write("zwei \xff\n\n");
  EXPECT_EQ(w.text(), "eins\nzwei \xEF\xBF\xBD");
  w.close();
  w.Write("später");
  EXPECT_EQ(w.text(), "eins\nzwei \xEF\xBF\xBD") << "output after close is dropped";
}

TEST(LiveWriter, KeepsTheEndOfLongOutput) {
  LiveWriter exact;
  exact.Write(std::string(409600, 'x'));
  EXPECT_EQ(exact.text(), std::string(409600, 'x'));

  LiveWriter w;
  const std::string block(1000, 'x');
  for (int i = 0; i < 500; ++i) w.Write(block);
  // Cut to 204,800 when passing 409,600 at 410,000; 90,000 more followed.
  EXPECT_EQ(w.text(), std::string(kHeadCutMark) + std::string(294800, 'x'));
}

TEST(LiveWriter, ShowsLiveAfterAShortDelay) {
  Shown shown;
  LiveWriter w(shown.sink());
  w.Write("a");
  w.Write("b");
  EXPECT_TRUE(shown.get().empty()) << "nothing is shown at once";
  ASSERT_TRUE(testing::eventually([&] { return !shown.get().empty(); }));
  EXPECT_EQ(shown.get(), std::vector<std::string>{"ab"});
  w.Write("c");
  w.close();
  EXPECT_EQ(shown.get(), (std::vector<std::string>{"ab", "c"})) << "close shows the rest";
}

TEST(LiveWriter, ACharacterSplitBetweenFlushesArrivesWhole) {
  Shown shown;
  LiveWriter w(shown.sink());
  w.Write("x\xC3");
  ASSERT_TRUE(testing::eventually([&] { return !shown.get().empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shown.get(), std::vector<std::string>{"x"});
  w.Write("\xA4y");
  ASSERT_TRUE(testing::eventually([&] { return shown.get().size() == 2; }));
  w.close();
  EXPECT_EQ(shown.get(), (std::vector<std::string>{"x", "äy"}));
}

TEST(LiveWriter, AnIncompleteCharacterAtTheEndIsShownReplaced) {
  Shown shown;
  LiveWriter w(shown.sink());
  w.Write("z\xE2\x82");
  w.close();
  EXPECT_EQ(shown.get(), std::vector<std::string>{"z\xEF\xBF\xBD"});
}

TEST(LiveWriter, TooMuchUnshownOutputKeepsItsEnd) {
  Shown shown;
  LiveWriter w(shown.sink());
  w.Write(std::string(70000, 'a') + std::string(16384, 'b'));
  w.close();
  EXPECT_EQ(shown.get(), std::vector<std::string>{"…\n" + std::string(16384, 'b')});
  EXPECT_EQ(w.text(), std::string(70000, 'a') + std::string(16384, 'b')) << "the kept output is whole";
}

TEST(LiveWriter, AStalledReceiverHoldsUpNeitherTimersNorTheCommand) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  std::vector<std::string> got;
  LiveWriter w([&](const std::string& text) {
    std::unique_lock lock(mu);
    got.push_back(text);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  w.Write("erste Zeile\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }

  // Any other timer of the process still fires while the receiver is stuck.
  std::atomic<bool> fired{false};
  Timer other(1ms, [&] { fired = true; });
  EXPECT_TRUE(testing::eventually([&] { return fired.load(); }, 3s)) << "the shared timer thread is blocked";

  // The command's output keeps flowing in.
  auto writing = std::async(std::launch::async, [&] {
    w.Write("zweite Zeile\n");
    return w.text();
  });
  EXPECT_EQ(writing.wait_for(3s), std::future_status::ready) << "writing waits for the stalled receiver";

  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  writing.wait();
  w.close();
  std::lock_guard lock(mu);
  EXPECT_EQ(got, (std::vector<std::string>{"erste Zeile\n", "zweite Zeile\n"}));
}

TEST(LiveWriter, WritersFromSeveralThreadsLoseNothing) {
  Shown shown;
  LiveWriter w(shown.sink());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        w.Write("ü");
        if (i % 500 == 0) std::this_thread::sleep_for(30ms);
      }
    });
  }
  for (auto& t : writers) t.join();
  w.close();
  std::string joined;
  for (const std::string& c : shown.get()) joined += c;
  EXPECT_TRUE(isValidUtf8(joined));
  EXPECT_EQ(joined.size(), 4u * 2000 * 2);
  EXPECT_EQ(w.text().size(), 4u * 2000 * 2);
}

}  // namespace
}  // namespace varnix
