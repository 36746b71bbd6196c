#pragma once
// Whether the listed project folders still exist and keep versions, asked in
// parallel with a time limit, so that a slow network drive cannot hold up the list.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "store/projects.h"

namespace varnix {

class folderLooks {
 public:
  // The time limit counts from here.
  explicit folderLooks(std::chrono::milliseconds limit);
  ~folderLooks();
  folderLooks(const folderLooks&) = delete;
  folderLooks& operator=(const folderLooks&) = delete;

  // Queues a folder; folders are numbered in the order added.
  void add(const std::string& folder);
  // Starts workers for the queued folders.
  void start();
  // Waits for the answers until the limit and sets `Missing` and `Git` of
  // items[i] from the i-th folder's answer; unanswered ones keep false.
  // Tests that answer late finish on their own.
  void fill(std::vector<ProjectInfo>& items);

 private:
  struct answers;
  std::shared_ptr<answers> shared_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace varnix
