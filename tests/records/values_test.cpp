// Whose hosts each origin brings: the one answer export and sync act on.
#include <map>
#include <string_view>

#include <gtest/gtest.h>

#include "records/values.hpp"

namespace quorl::model {
namespace {

// Every origin the store can hold, by its text; an origin added without a decision here
// fails, so whether a new provider's hosts are the user's own is written down once.
TEST(Origins, OnlyTheUsersOwnHostsAreExportedAndSynced) {
  const std::map<std::string_view, bool> own = {
      {"manual", true},    // made or imported here
      {"synced", true},    // brought by the user's own sync from another device
      {"timeweb", false},  // a cloud account's servers, refreshed from the account
      {"peer", false},     // a published device, refreshed from its publication
  };
  for (std::string_view text : origin_kind_texts) {
    SCOPED_TRACE(text);
    auto kind = origin_kind_from_text(text);
    ASSERT_TRUE(kind.has_value());
    auto wanted = own.find(text);
    ASSERT_NE(wanted, own.end()) << "no decision for this origin";
    EXPECT_EQ(users_own(*kind), wanted->second);
  }
  EXPECT_EQ(own.size(), origin_kind_texts.size());
}

}  // namespace
}  // namespace quorl::model
