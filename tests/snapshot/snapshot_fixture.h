#pragma once
// A project folder and a blob folder for the snapshot tests: blobs are files
// named by their SHA-256, as the checkpoint store keeps them, and the fixture
// notes every content it was handed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "snapshot/snapshot.h"
#include "support/temp_dir.h"

namespace varnix::testing {

class SnapshotFixture : public ::testing::Test {
 protected:
  TempDir project;
  TempDir blobs;
  SnapshotOptions options;
  // Every content handed to the blob store, in order.
  std::vector<std::string> handed;

  void put(std::string_view rel, std::string_view data) const {
    const std::filesystem::path file = project.path() / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }

  KeepBlob keeper() {
    return [this](std::string_view data) -> Result<std::string> {
      handed.emplace_back(data);
      std::string hash = sha256Hex(data);
      const std::filesystem::path file = blobs / hash;
      if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << data;
      return hash;
    };
  }

  std::string blob(const std::string& hash) const { return readFile(blobs / hash); }

  Snapshot scan(const Snapshot& previous = Snapshot()) {
    handed.clear();
    auto s = scanProject(project.path(), previous, options, keeper(), Context());
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
    return s ? std::move(*s) : Snapshot();
  }

  static std::vector<std::string> paths(const Snapshot& s) {
    std::vector<std::string> out;
    for (const SnapshotFile& f : s.files) out.push_back(f.path);
    return out;
  }

  // Waits until the file system's clock has passed every stamp in the
  // project, so that a scan trusts what it saw on the next scan.
  void settleClock() const {
    int64_t newest = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(project.path())) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      for (const timespec& t : {st.st_mtim, st.st_ctim}) {
        newest = std::max<int64_t>(newest, static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
      }
    }
    for (;;) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec > newest) return;
      std::this_thread::yield();
    }
  }
};

}  // namespace varnix::testing
