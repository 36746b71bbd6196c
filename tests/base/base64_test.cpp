/*
 * Checks base64Encode and base64Decode against standard vectors in both directions, and checks
 * that decoding malformed input gives nullopt.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(Base64, KnownVectorsRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff", 2), "AP8="},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64Encode(plain), coded);
    EXPECT_EQ(base64Decode(coded), plain);
  }
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
  // Covers a short pad, a foreign character, nonzero leftover bits, too much padding, the URL-safe
  // '-', and data after padding.
  for (const char* bad : {"Zg=", "Zm9v!A==", "Zh==", "Z===", "Zm-v", "Zg==Zg=="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace varnix
