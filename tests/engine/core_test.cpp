// The Core: opening over a data folder, the local user, the tunnel slot as channels see it.
#include <fstream>

#include <gtest/gtest.h>

#include "engine/core.hpp"
#include "engine/tunnel/tunnel.hpp"
#include "harness.hpp"

namespace quorl::engine {
namespace {

using testing::J;
using testing::TempDir;

TEST(Core, TheLocalUserIsMadeOnceAndFoundAgain) {
  TempDir dir;
  auto first = Core::open(dir.path(), true, true);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE((*first)->local_user().has_value());
  EXPECT_EQ((*first)->local_user()->id, "local");
  const std::string created = (*first)->local_user()->createdAt;
  first->reset();

  auto again = Core::open(dir.path(), false, true);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)->local_user()->createdAt, created);
  EXPECT_FALSE((*again)->local());

  auto plain = Core::open(dir.path(), false, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->local_user().has_value());
}

TEST(Core, OpenFailsWhereNoFolderCanBe) {
  TempDir dir;
  const auto file = dir.path() / "file";
  { std::ofstream(file) << "x"; }
  auto core = Core::open(file / "data", true, true);
  EXPECT_FALSE(core);
}

TEST(Core, TunnelSlotAsTheChannelSeesIt) {
  testing::Harness h;
  auto c = h.signed_in();
  EXPECT_EQ(tunnel::slot(h.core()).route(), nullptr);
  EXPECT_EQ(tunnel::state(c.conn()->core()), json::Value(nullptr));

  tunnel::Running running;
  running.rule_id = "r1";
  running.server = "proxy.example:1080";
  running.port = 41000;
  running.http_port = 41001;
  EXPECT_FALSE(tunnel::slot(h.core()).put(running).has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()),
            J(R"({"httpPort":41001,"port":41000,"ruleId":"r1","server":"proxy.example:1080","system":null})"));

  running.system = "Wi-Fi";
  auto replaced = tunnel::slot(h.core()).put(running);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_FALSE(replaced->system.has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()).at("system"), json::Value("Wi-Fi"));
  EXPECT_TRUE(tunnel::slot(h.core()).take().has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()), json::Value(nullptr));
}

}  // namespace
}  // namespace quorl::engine
