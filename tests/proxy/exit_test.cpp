// Streams through an exit: direct-tcpip channels of one SSH connection to the loopback
// sshd, to an echo origin; 8 MiB each way intact on several channels at once, and the
// refusals with the exit's name and the target's authority.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures/proxy_peers.hpp"
#include "fixtures/ssh_peers.hpp"
#include "proxies/upstream.hpp"
#include "proxy_test_support.hpp"
#include "ssh/ssh_test_support.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

class ExitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    auto sshd = fixtures::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
    auto echo = fixtures::EchoServer::start();
    ASSERT_TRUE(echo) << echo.error().text();
    echo_ = echo->release();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete echo_;
    sshd_ = nullptr;
    echo_ = nullptr;
  }
  void SetUp() override { QUORL_REQUIRE_TEST_USER(); }

  std::shared_ptr<const Upstream> exit_upstream() {
    ssh::ConnectOptions options;
    options.check_host_key = trust.check();
    options.connections = io.connections();
    auto client = io.run(ssh::connect(test_host(sshd_->port()), password_secrets(), std::nullopt, options));
    EXPECT_TRUE(client) << client.error().text();
    if (!client) return nullptr;
    return std::make_shared<const Upstream>(Upstream{Exit{"Тестовый", *client}});
  }

  static std::uint16_t echo_port() { return static_cast<std::uint16_t>(echo_->port()); }

  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline fixtures::EchoServer* echo_ = nullptr;
  MemoryTrust trust;
  IoThread io;
};

// Three streams at once share the one SSH connection, each its own channel, by address
// and by name; every one carries 8 MiB both ways at the same time.
TEST_F(ExitTest, ChannelsOfOneSessionCarryEightMebibytesEach) {
  auto up = exit_upstream();
  ASSERT_TRUE(up);
  EXPECT_EQ(label(*up), "Тестовый");
  const std::string payload = random_bytes(8 * 1024 * 1024);
  const std::string digest = sha256(payload);
  const std::vector<Target> targets = {Target::ipv4({127, 0, 0, 1}), Target::name("localhost"),
                                       Target::name("127.0.0.1")};
  std::vector<std::future<Result<std::string>>> runs;
  for (const auto& target : targets) {
    runs.push_back(asio::co_spawn(
        io.io(),
        [&, target]() -> asio::awaitable<Result<std::string>> {
          auto s = co_await connect(up, target, echo_port());
          QCO_CHECK(s);
          co_return co_await echo_round_trip(**s, payload);
        },
        asio::use_future));
  }
  for (auto& run : runs) {
    ASSERT_EQ(run.wait_for(120s), std::future_status::ready);
    auto got = run.get();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, digest);
  }
}

// A channel the server cannot open names the exit and the target's authority (IPv6 in
// brackets) in front of the SSH library's text; the session goes on serving.
TEST_F(ExitTest, RefusedChannelNamesTheExitAndTheTarget) {
  auto up = exit_upstream();
  ASSERT_TRUE(up);
  const int closed = fixtures::free_port();
  struct Case {
    Target target;
    std::string head;
  };
  const std::vector<Case> cases = {
      {Target::ipv4({127, 0, 0, 1}), fmt::format("Тестовый не открыл канал до 127.0.0.1:{}: ", closed)},
      {Target::ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), fmt::format("Тестовый не открыл канал до [::1]:{}: ", closed)},
      {Target::name("no-such-host.invalid"), fmt::format("Тестовый не открыл канал до no-such-host.invalid:{}: ", closed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto s = io.run(connect(up, c.target, static_cast<std::uint16_t>(closed)));
    ASSERT_FALSE(s);
    const std::string text = s.error().text();
    EXPECT_TRUE(text.starts_with(c.head) && text.size() > c.head.size()) << text;
  }
  auto nul = io.run(connect(up, Target::name(std::string("localhost\0.evil", 15)), echo_port()));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "Тестовый не открыл канал: в имени нулевой байт");

  auto again = io.run([&]() -> asio::awaitable<Result<std::string>> {
    auto s = co_await connect(up, Target::ipv4({127, 0, 0, 1}), echo_port());
    QCO_CHECK(s);
    co_return co_await echo_round_trip(**s, "still here");
  }());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, sha256("still here"));
}

}  // namespace
}  // namespace quorl::proxies
