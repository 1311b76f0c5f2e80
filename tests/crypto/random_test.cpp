#include <gtest/gtest.h>

#include "crypto/random.hpp"

namespace quorl::crypto {
namespace {

TEST(Random, TokensAreSixtyFourLowerCaseHexDigits) {
  auto a = random_token(), b = random_token();
  ASSERT_TRUE(a && b);
  for (const std::string& t : {*a, *b}) {
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
  EXPECT_NE(*a, *b);
}

TEST(Random, BytesOfAnyCountIncludingZeroAndMoreThanOneSystemCall) {
  EXPECT_TRUE(random_bytes(0)->empty());
  auto big = random_bytes(1000);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 1000u);
  // The tail past the first 256 bytes is filled too (not left zero).
  Bytes tail(big->begin() + 744, big->end());
  EXPECT_NE(tail, Bytes(256, 0));
}

}  // namespace
}  // namespace quorl::crypto
