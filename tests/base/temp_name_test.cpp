/*
 * Checks tempSiblingName and isTempSiblingName: a made name is the original behind a dot, followed
 * by ".varnix-" and a suffix that differs on each call. Only a twelve-character lowercase suffix
 * with nothing after it, and with a non-empty original name, is recognised.
 */
#include "base/temp_name.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(TempSiblingName, OnlyOurOwnFormIsRecognised) {
  const std::string made = tempSiblingName("a.txt");
  EXPECT_TRUE(made.starts_with(".a.txt.varnix-")) << made;
  EXPECT_TRUE(isTempSiblingName(made));
  EXPECT_NE(made, tempSiblingName("a.txt"));
  const std::pair<const char*, bool> cases[] = {
      {".a.txt.varnix-0123456789ab", true},
      {"a.txt.varnix-0123456789ab", false},
      {".a.txt.varnix-0123456789AB", false},
      {".a.txt.varnix-0123456789a", false},
      {".a.txt.varnix-0123456789abc", false},
      {".varnix-0123456789ab", false},
      {".a.txt.varnix-0123456789ab.bak", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(isTempSiblingName(name), ours) << name;
}

}  // namespace
}  // namespace varnix
