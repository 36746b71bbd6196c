/*
 * Exercises orderedScan, which walks a folder, hands each wanted file to workers built by
 * makeWorker on the configured threads, and passes each file's ScanResult to a callback in walk
 * order. Both the callback's return value and the shared stop flag end a scan. The tests check the
 * delivery order against a plain walk, how soon workers stop after the flag is set, and that a run
 * reads no more files than it needs once the caller holds maxLines lines.
 */
#include "search/ordered_scan.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "project.h"
#include "search/walk.h"

namespace varnix {
namespace {

using testing::Project;

// Each file's result is its own path, so the order of results shows the order of files.
ScanOptions pathsAsResults(unsigned threads) {
  ScanOptions o;
  o.threads = threads;
  // Each call of makeWorker yields a new worker. This one ignores the room argument and writes a
  // single line holding the path.
  o.makeWorker = [] {
    return [](const std::string& path, size_t, ScanResult& out) {
      out.lines = path + "\n";
      // ends records the byte offset just past each line in lines; here it holds one entry.
      out.ends.push_back(static_cast<uint32_t>(out.lines.size()));
    };
  };
  return o;
}

void makeTree(const Project& p) {
  // Nine folders, each with 40 files spread over four subfolders and a text file beside it, give
  // the walk nested and flat entries to interleave. node_modules/skip.js checks that the scan
  // leaves out what the walk leaves out.
  for (int a = 0; a < 9; ++a) {
    for (int f = 0; f < 40; ++f) p.put("d" + std::to_string(a) + "/s" + std::to_string(f % 4) + "/f" + std::to_string(f), "");
    p.put("d" + std::to_string(a) + ".txt", "");
  }
  p.put("node_modules/skip.js", "");
}

TEST(OrderedScan, ResultsComeInWalkOrder) {
  Project p;
  makeTree(p);
  std::string walked;
  walk(p.root(), [&](std::string_view path, std::string_view name) {
    // Names ending in 3 are dropped here just as the wanted filter drops them below, so walked is
    // the expected output.
    if (!name.ends_with("3")) walked += std::string(path) + "\n";
    return true;
  });
  // The same order is expected for 0, 1 and 7 threads, so reading in parallel must not reorder
  // delivery.
  for (unsigned threads : {0u, 1u, 7u}) {
    ScanOptions o = pathsAsResults(threads);
    o.wanted = [](std::string_view name) { return !name.ends_with("3"); };
    std::string got;
    std::atomic<bool> stop = false;
    orderedScan(p.root().string(), o, stop, [&](const ScanResult& r) {
      got += r.lines;
      return true;
    });
    EXPECT_EQ(got, walked) << threads << " threads";
  }
}

TEST(OrderedScan, StopsSoonAfterStopIsSet) {
  Project p;
  makeTree(p);
  std::atomic<bool> stop = false;
  std::atomic<int> afterStop = 0;
  std::atomic<int> scanned = 0;
  ScanOptions o;
  o.threads = 4;
  o.makeWorker = [&] {
    return [&](const std::string&, size_t, ScanResult&) {
      if (stop.load()) ++afterStop;
      // The 20th file scanned sets stop from inside a worker, as a caller would.
      if (++scanned == 20) stop.store(true);
    };
  };
  int taken = 0;
  orderedScan(p.root().string(), o, stop, [&](const ScanResult&) {
    ++taken;
    return true;
  });
  // Every thread finishes at most the file it was reading.
  EXPECT_LE(afterStop.load(), 5);
  // The callback never refuses, so only the stop flag can end this scan; with 20 files read before
  // the flag is set, at most 20 results reach it.
  EXPECT_LE(taken, 20);
}

TEST(OrderedScan, ARunStopsOnceItHoldsAllTheLinesTheCallerTakes) {
  Project p;
  for (int f = 0; f < 10; ++f) p.put("f" + std::to_string(f), "");
  ScanOptions o;
  o.maxLines = 5;
  std::mutex mu;
  std::set<std::string> scanned;
  o.makeWorker = [&] {
    // room is how many more lines the caller still wants; the worker adds at most two lines and
    // never more than room.
    return [&](const std::string& path, size_t room, ScanResult& out) {
      EXPECT_GE(room, 1u);
      std::lock_guard lock(mu);
      scanned.insert(path.substr(path.size() - 2));
      for (int i = 0; i < 2 && out.ends.size() < room; ++i) {
        out.lines += "x\n";
        out.ends.push_back(static_cast<uint32_t>(out.lines.size()));
      }
    };
  };
  std::atomic<bool> stop = false;
  size_t lines = 0;
  orderedScan(p.root().string(), o, stop, [&](const ScanResult& r) {
    lines += r.ends.size();
    // Returning false once 5 lines are held ends delivery.
    return lines < 5;
  });
  EXPECT_EQ(lines, 5u);
  // Two lines each from f0 and f1, then one line from f2 with room 1, make 5, so no later file is
  // read.
  EXPECT_EQ(scanned, (std::set<std::string>{"f0", "f1", "f2"}));
}

}  // namespace
}  // namespace varnix
