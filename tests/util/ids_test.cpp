/*
 * Checks that generated ids are distinct version 4 UUIDs that is_id accepts, and that is_id
 * refuses near misses of the same form.
 */
#include <gtest/gtest.h>

#include <set>

#include "util/ids.hpp"

namespace quorl::util {
namespace {

TEST(Ids, NewIdsAreDistinctLowerCaseVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_id();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(is_id(*id)) << *id;
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, whose top
    // bits 10 allow only 8, 9, a or b.
    EXPECT_EQ((*id)[14], '4') << *id;
    EXPECT_NE(std::string_view("89ab").find((*id)[19]), std::string_view::npos) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Ids, RecognisesOnlyTheLowerCaseCanonicalForm) {
  EXPECT_TRUE(is_id("123e4567-e89b-42d3-a456-426614174000"));
  const char* bad[] = {
      "123E4567-E89B-42D3-A456-426614174000",  // upper case
      "123e4567e89b42d3a456426614174000",      // no hyphens
      "123e4567-e89b-42d3-a456-42661417400",   // short
      "123e4567-e89b-42d3-a456-4266141740000",
      "123e4567-e89b-42d3-a456_426614174000",
      "{123e4567-e89b-42d3-a456-426614174000}",
      "g23e4567-e89b-42d3-a456-426614174000",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(is_id(text)) << text;
}

}  // namespace
}  // namespace quorl::util
