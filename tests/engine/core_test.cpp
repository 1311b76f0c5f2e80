// The Core: opening over a data folder, the local user, the tunnel slot as channels see it.
#include <fstream>

#include <gtest/gtest.h>

#include "engine/core.hpp"
#include "engine/tunnel/part.hpp"
#include "harness.hpp"

namespace quorl::engine {
namespace {

using testing::J;
using testing::TempDir;

// Opens one folder three times. Equal createdAt values show that the second open read the stored
// user back, because a freshly made one would carry its own creation time.
TEST(Core, TheLocalUserIsMadeOnceAndFoundAgain) {
  TempDir dir;
  auto first = Core::open(dir.path(), true, true);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE((*first)->local_user().has_value());
  EXPECT_EQ((*first)->local_user()->id, "local");
  const std::string created = (*first)->local_user()->createdAt;
  // Drops the first core before the folder is opened again, so the next open has to find the user
  // in what was stored there.
  first->reset();

  auto again = Core::open(dir.path(), false, true);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ((*again)->local_user()->createdAt, created);
  EXPECT_FALSE((*again)->local());

  // The record is still in the folder, yet no local user is reported: the last argument decides
  // that, not the presence of a stored one.
  auto plain = Core::open(dir.path(), false, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->local_user().has_value());
}

TEST(Core, OpenFailsWhereNoFolderCanBe) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so the path file/data cannot be
  // created below it.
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
  // put hands back what the slot held before, so the first put into an empty slot returns nothing.
  EXPECT_FALSE(tunnel::slot(h.core()).put(running).has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()),
            J(R"({"httpPort":41001,"port":41000,"ruleId":"r1","server":"proxy.example:1080","system":null})"));

  // The slot keeps its own value: changing this variable does not touch what was put earlier. That
  // is why the replaced entry still has no system while the new state says Wi-Fi.
  running.system = "Wi-Fi";
  auto replaced = tunnel::slot(h.core()).put(running);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_FALSE(replaced->system.has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()).at("system"), json::Value("Wi-Fi"));
  EXPECT_TRUE(tunnel::slot(h.core()).take().has_value());
  EXPECT_EQ(tunnel::state(c.conn()->core()), json::Value(nullptr));
}

// A local proxy whose listener may have given up.
class FakeListener final : public tunnel::Listener {
 public:
  std::uint16_t socks_port() const override { return 41000; }
  std::uint16_t http_port() const override { return 41001; }
  void stop() override {}
  std::optional<std::string> error() const override { return error_; }
  // Public so that the test can make the listener fail at a moment of its choosing.
  std::optional<std::string> error_;
};

// A tunnel whose listener stopped accepting on its own says why; one whose listeners both
// accept has no "error" at all.
TEST(Core, TunnelStateShowsWhyAListenerEnded) {
  testing::Harness h;
  auto c = h.signed_in();
  // The test and the slot share this one object. Setting error_ later therefore shows in the next
  // state() without another put.
  auto listener = std::make_shared<FakeListener>();
  tunnel::Running running;
  running.rule_id = "r1";
  running.listener = listener;
  running.server = "proxy.example:1080";
  running.port = 41000;
  running.http_port = 41001;
  tunnel::slot(h.core()).put(running);
  // While the listener reports no error the key is left out altogether, unlike system, which is
  // written as null when unset.
  EXPECT_EQ(tunnel::state(c.conn()->core()),
            J(R"({"httpPort":41001,"port":41000,"ruleId":"r1","server":"proxy.example:1080","system":null})"));
  listener->error_ = "порт 41001 больше не принимает подключения: Invalid argument";
  EXPECT_EQ(tunnel::state(c.conn()->core()),
            J(R"({"error":"порт 41001 больше не принимает подключения: Invalid argument","httpPort":41001,)"
              R"("port":41000,"ruleId":"r1","server":"proxy.example:1080","system":null})"));
  tunnel::slot(h.core()).take();
}

}  // namespace
}  // namespace quorl::engine
