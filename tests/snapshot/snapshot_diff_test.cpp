#include "snapshot/snapshot_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "snapshot_fixture.h"

namespace varnix {
namespace {

class SnapshotDiff : public testing::SnapshotFixture {
 protected:
  // "path: before -> after" with the contents from the blobs, "-" where there is no file.
  std::vector<std::string> described(const std::vector<SnapshotDelta>& deltas) const {
    std::vector<std::string> out;
    const auto text = [&](const std::optional<SnapshotFile>& f) -> std::string {
      if (!f) return "-";
      if (f->content == SnapshotContent::TooLarge) return "(zu groß)";
      return blob(f->hash);
    };
    for (const SnapshotDelta& d : deltas) out.push_back(d.path + ": " + text(d.before) + " -> " + text(d.after));
    return out;
  }
};

TEST_F(SnapshotDiff, FindsCreatedChangedDeletedAndRenamedFiles) {
  put("edit.txt", "alt");
  put("same.txt", "bleibt");
  put("touched.txt", "berührt");
  put("gone/a.txt", "weg");
  put("from.txt", "wandert");
  const Snapshot before = scan();
  put("edit.txt", "neu");
  put("touched.txt", "berührt");  // written again with the same content
  std::filesystem::remove_all(project / "gone");
  std::filesystem::create_directory(project / "to");
  std::filesystem::rename(project / "from.txt", project / "to/there.txt");
  put("made.txt", "erzeugt");
  const Snapshot after = scan(before);
  EXPECT_EQ(described(diffSnapshots(before, after)), (std::vector<std::string>{
                                                         "edit.txt: alt -> neu",
                                                         "from.txt: wandert -> -",
                                                         "gone/a.txt: weg -> -",
                                                         "made.txt: - -> erzeugt",
                                                         "to/there.txt: - -> wandert",
                                                     }));
  EXPECT_TRUE(diffSnapshots(after, after).empty());
}

TEST_F(SnapshotDiff, ALargeFileDiffersByItsRecord) {
  options.contentLimit = 4;
  put("big.bin", "0123456789");
  put("grows.txt", "abc");
  const Snapshot before = scan();
  put("big.bin", "01234567890");
  put("grows.txt", "abcdef");
  const Snapshot after = scan(before);
  EXPECT_EQ(described(diffSnapshots(before, after)),
            (std::vector<std::string>{"big.bin: (zu groß) -> (zu groß)", "grows.txt: abc -> (zu groß)"}));
}

// A command that edits the ignore file neither deletes what it now ignores
// nor creates what it no longer ignores: those files were there all along.
TEST_F(SnapshotDiff, AnIgnoreFileEditedInBetweenCreatesAndDeletesNothing) {
  put(".gitignore", "*.log\n");
  put("app.log", "protokoll");
  put("data.csv", "1,2");
  const Snapshot before = scan();
  put(".gitignore", "*.csv\n");
  const Snapshot after = scan(before);
  EXPECT_EQ(described(diffSnapshots(before, after)), (std::vector<std::string>{".gitignore: *.log\n -> *.csv\n"}));
  // A file that is really new is still found under the new rules.
  put("fresh.log", "neu");
  put("fresh.csv", "neu");
  const Snapshot later = scan(after);
  EXPECT_EQ(described(diffSnapshots(after, later)), (std::vector<std::string>{"fresh.log: - -> neu"}));
}

}  // namespace
}  // namespace varnix
