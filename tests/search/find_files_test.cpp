/*
 * Checks findFiles against a temporary project: which paths a glob pattern selects, that the
 * joined result is sorted, the 500-path cap with its closing note, and the errors for an empty
 * pattern and a cancelled context. The helper find runs the call with a background context and, on
 * failure, records the error and returns an empty string. Each expectation therefore compares one
 * newline-joined string.
 */
#include "search/find_files.h"

#include <gtest/gtest.h>

#include "project.h"

namespace varnix {
namespace {

using testing::Project;

std::string find(const Project& p, std::string_view pattern) {
  auto out = findFiles(Context::background(), p.root(), pattern);
  // The message carries the error text only when the call failed, so a passing call adds nothing
  // to the output.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
  return out.value_or("");
}

TEST(FindFiles, PatternsOverTheProject) {
  Project p;
  // The set covers nested folders, a node_modules tree whose files appear in no result, a
  // non-ASCII name and a name with a blank.
  for (const char* f : {"README.md", "docs/guide.md", "docs/deep/more.md", "docs/x.txt", "app.js", "src/lib/util.js",
                        "node_modules/pkg/index.js", "node_modules/pkg/README.md", "src/Größe.txt", "a b/c.txt"}) {
    p.put(f, "x");
  }
  EXPECT_EQ(find(p, "*.md"), "README.md\ndocs/deep/more.md\ndocs/guide.md");
  EXPECT_EQ(find(p, "*.MD"), "README.md\ndocs/deep/more.md\ndocs/guide.md");
  EXPECT_EQ(find(p, "docs/*.md"), "docs/guide.md");
  EXPECT_EQ(find(p, "docs\\*.md"), "docs/guide.md");
  EXPECT_EQ(find(p, "docs/**"), "docs/deep/more.md\ndocs/guide.md\ndocs/x.txt");
  EXPECT_EQ(find(p, "**/*.js"), "app.js\nsrc/lib/util.js");
  EXPECT_EQ(find(p, "*größe*"), "src/Größe.txt");
  EXPECT_EQ(find(p, "a b/*"), "a b/c.txt");
  // When nothing matches, the result is this fixed note rather than an empty string or an error.
  EXPECT_EQ(find(p, "*.rs"), "Keine Dateien gefunden.");
}

TEST(FindFiles, SortedInByteOrderNotWalkOrder) {
  Project p;
  // The walk visits "a/b" before "a.txt"; byte order puts "a.txt" first.
  p.put("a/b", "x");
  p.put("a.txt", "x");
  EXPECT_EQ(find(p, "**"), "a.txt\na/b");
}

TEST(FindFiles, StopsAt500) {
  Project p;
  // Names 1000 to 1519 all have four digits, so byte order equals numeric order and the first 500
  // paths end at 1499.
  for (int i = 0; i < 520; ++i) p.put("f/" + std::to_string(1000 + i) + ".txt", "");
  const std::string out = find(p, "*.txt");
  EXPECT_TRUE(out.starts_with("f/1000.txt\nf/1001.txt\n"));
  EXPECT_TRUE(out.ends_with("f/1499.txt\n... (Limit erreicht, Muster eingrenzen)")) << out.substr(out.size() - 80);
  // 499 breaks join the 500 paths and one more comes before the note, which itself ends without a
  // break.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 500);

  // Exactly 500 matches also say that the limit was reached.
  Project q;
  for (int i = 0; i < 500; ++i) q.put(std::to_string(i) + ".txt", "");
  EXPECT_TRUE(find(q, "*.txt").ends_with("\n... (Limit erreicht, Muster eingrenzen)"));
}

TEST(FindFiles, EmptyPatternAndCancellation) {
  Project p;
  p.put("a.txt", "x");
  auto empty = findFiles(Context::background(), p.root(), "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "pattern fehlt");

  Context ctx = Context::background().withCancel();
  // The context is cancelled before the call, so findFiles must notice cancellation even on a
  // one-file tree.
  ctx.cancel();
  auto cancelled = findFiles(ctx, p.root(), "*");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
}

}  // namespace
}  // namespace varnix
