/*
 * Opens a checkpoint store in one temporary folder and keeps the project in another. The resolver
 * maps each relative path to a BeneathPath under the project. change hands one turn's content for
 * a path to apply and fails the test if apply refuses.
 */
#pragma once
// A checkpoint store over a project folder, both temporary, for the tests of
// the undo store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/checkpoints.h"
#include "support/temp_dir.h"

namespace varnix::testing {

inline void writeRaw(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class CheckpointFixture : public ::testing::Test {
 protected:
  TempDir project;
  TempDir store;
  // Declared after store so that the store folder exists when the checkpoints open on it.
  std::shared_ptr<Checkpoints> cp = openCheckpoints(store.path());
  PathResolver resolver = [this](const std::string& p) -> Result<BeneathPath> {
    return BeneathPath{project.path(), p};
  };

  void change(int turn, const std::string& path, std::optional<std::string_view> data) {
    ASSERT_TRUE(cp->apply(turn, path, BeneathPath{project.path(), path}, data)) << path;
  }
  std::string indexText() {
    // Checks saved first, so the index read from disk holds the records so far.
    EXPECT_TRUE(cp->saved());
    return readFile(store / "index.json");
  }
};

}  // namespace varnix::testing
