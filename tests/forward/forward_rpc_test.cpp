// Port forwards over /rpc of a real core server: a saved rule starts, carries traffic to a
// service behind the loopback sshd, shows its counters and stops; a second start replaces
// the first; a profile switch stops what runs; and the methods' refusals.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "forward/loopback.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/core_server.hpp"
#include "support/held.hpp"
#include "support/rpc_client.hpp"

namespace quorl {
namespace {

using namespace quorl::testing;

constexpr const char* kToken = "forward-test-token";

std::string text(const json::Value& v, std::string_view key) { return std::string(v.at(key).as_string()); }
std::uint64_t number(const json::Value& v, std::string_view key) { return v.at(key).to_number<std::uint64_t>(); }

// Sends `data`, ends the sending and reads the answer to its end.
std::string through(int port, const std::string& data) {
  Fd fd(connect_to("127.0.0.1", port));
  if (!fd) return "(no connection)";
  send_all(fd.get(), data);
  ::shutdown(fd.get(), SHUT_WR);
  return read_to_end(fd.get());
}

class ForwardRpc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    dir_ = new fixtures::TempDir("quorl-forward-rpc");
    auto sshd = fixtures::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
    server_ = test::start_core(dir_->path() / "core", kToken).release();
  }
  static void TearDownTestSuite() {
    if (server_) server_->stop();
    delete server_;
    delete sshd_;
    delete dir_;
  }

  void SetUp() override {
    if (!fixtures::test_user_exists())
      GTEST_SKIP() << test::kNoTestUser;
    ASSERT_NE(server_, nullptr);
    rpc_.emplace(server_->port(), std::string(kToken));
  }

  // A password host on the loopback sshd and a rule through it to `dest_port`.
  json::Value saved_rule(int bind_port, int dest_port) {
    auto host = rpc_->ok("hosts.create", test::password_host(fmt::format("loopback {}", ++made_), sshd_->port()));
    return rpc_->ok("forwards.save", json::Object{{"hostId", text(host, "id")},
                                                  {"label", "echo"},
                                                  {"bindAddr", "127.0.0.1"},
                                                  {"bindPort", bind_port},
                                                  {"destHost", "127.0.0.1"},
                                                  {"destPort", dest_port}});
  }

  // The rule's row in forwards.list.
  json::Value listed(const std::string& id) {
    auto list = rpc_->ok("forwards.list");
    for (const auto& row : list.as_array())
      if (text(row, "id") == id) return row;
    ADD_FAILURE() << "rule " << id << " not listed";
    return nullptr;
  }

  static void expect_idle(const json::Value& state) {
    EXPECT_FALSE(state.at("running").as_bool());
    EXPECT_EQ(number(state, "live"), 0u);
    EXPECT_EQ(number(state, "served"), 0u);
    EXPECT_EQ(number(state, "bytes"), 0u);
    EXPECT_FALSE(state.as_object().contains("error"));
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline server::Server* server_ = nullptr;
  static inline int made_ = 0;
  std::optional<test::RpcSocket> rpc_;
};

TEST_F(ForwardRpc, SavedRuleStartsCarriesTrafficShowsItsCountersAndStops) {
  TcpService service(echo);
  const int port = fixtures::free_port();
  const std::string id = text(saved_rule(port, service.port()), "id");

  auto started = rpc_->ok("forwards.start", json::Object{{"id", id}});
  EXPECT_TRUE(started.at("running").as_bool());
  EXPECT_EQ(number(started, "bindPort"), static_cast<std::uint64_t>(port));
  EXPECT_EQ(number(started, "served"), 0u);

  EXPECT_EQ(through(port, "hello forward"), "hello forward");
  EXPECT_EQ(through(port, "again"), "again");
  json::Value row;
  ASSERT_TRUE(eventually([&] {
    row = listed(id);
    return number(row, "live") == 0;
  }));
  EXPECT_TRUE(row.at("running").as_bool());
  EXPECT_EQ(number(row, "served"), 2u);
  EXPECT_EQ(number(row, "bytes"), 2u * (13 + 5));
  EXPECT_FALSE(row.as_object().contains("error"));

  // The reply comes once the port is free again.
  expect_idle(rpc_->ok("forwards.stop", json::Object{{"id", id}}));
  EXPECT_EQ(Fd(connect_to("127.0.0.1", port)).get(), -1);
  expect_idle(listed(id));
}

// The second start of a running rule takes over its port: one forward runs, and it works.
TEST_F(ForwardRpc, SecondStartReplacesTheFirst) {
  TcpService service(echo);
  const int port = fixtures::free_port();
  const std::string id = text(saved_rule(port, service.port()), "id");
  rpc_->ok("forwards.start", json::Object{{"id", id}});
  EXPECT_EQ(through(port, "one"), "one");
  auto again = rpc_->ok("forwards.start", json::Object{{"id", id}});
  EXPECT_TRUE(again.at("running").as_bool());
  EXPECT_EQ(number(again, "served"), 0u);  // a new forward counts from 0
  EXPECT_EQ(through(port, "two"), "two");
  EXPECT_EQ(number(listed(id), "served"), 1u);
  expect_idle(rpc_->ok("forwards.stop", json::Object{{"id", id}}));
  EXPECT_EQ(Fd(connect_to("127.0.0.1", port)).get(), -1);
}

// Forwards belong to the profile's hosts: a switch stops them.
TEST_F(ForwardRpc, ProfileSwitchStopsRunningForwards) {
  TcpService service(echo);
  const int port = fixtures::free_port();
  const std::string id = text(saved_rule(port, service.port()), "id");
  rpc_->ok("forwards.start", json::Object{{"id", id}});
  EXPECT_EQ(through(port, "before"), "before");
  const std::string profile = text(rpc_->ok("profiles.list"), "current");
  rpc_->ok("profiles.use", json::Object{{"id", profile}});
  EXPECT_TRUE(eventually([&] { return Fd(connect_to("127.0.0.1", port)).get() == -1; }));
  expect_idle(listed(id));
}

TEST_F(ForwardRpc, RefusalsNameTheirCause) {
  TcpService taken(nullptr);  // holds a port
  const std::string busy = text(saved_rule(taken.port(), 9), "id");
  struct Case {
    std::string method;
    std::string id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"forwards.start", "no-such-rule", "Правило не найдено"},
      {"forwards.stop", "no-such-rule", "Правило не найдено"},
      {"forwards.start", busy, fmt::format("не выходит занять 127.0.0.1:{}: адрес уже занят", taken.port())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.id);
    auto a = rpc_->call(c.method, json::Object{{"id", c.id}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, c.message);
  }
  // A rule that is not running stops quietly.
  expect_idle(rpc_->ok("forwards.stop", json::Object{{"id", busy}}));
}

// A core stopped while a forwarded connection waits for the far side: the SSH connection
// ends with the core. Its thread, still waiting for the far side, would otherwise deliver
// what comes later into the core's freed loops.
TEST_F(ForwardRpc, StoppedCoreLeavesNoConnectionBehind) {
  int core_number = 0;
  auto cycle = [&] {
    std::mutex mu;
    std::condition_variable cv;
    bool speak = false;
    std::atomic<bool> reached{false};
    TcpService far([&](int fd) {
      reached = true;
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return speak; });
      send_all(fd, "late words");
    });
    auto core = test::start_core(dir_->path() / fmt::format("stopped-core-{}", ++core_number), kToken);
    ASSERT_NE(core, nullptr);
    const int port = fixtures::free_port();
    // The page stays connected: a forward runs while its page does.
    test::RpcSocket rpc(core->port(), std::string(kToken));
    {
      auto host = rpc.ok("hosts.create", test::password_host("stopped core", sshd_->port()));
      auto rule = rpc.ok("forwards.save", json::Object{{"hostId", text(host, "id")},
                                                       {"label", "silent"},
                                                       {"bindAddr", "127.0.0.1"},
                                                       {"bindPort", port},
                                                       {"destHost", "127.0.0.1"},
                                                       {"destPort", far.port()}});
      rpc.ok("forwards.start", json::Object{{"id", text(rule, "id")}});
    }
    Fd client(connect_to("127.0.0.1", port));
    ASSERT_TRUE(client);
    ASSERT_TRUE(send_all(client.get(), "hello"));
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    core->stop();
    core.reset();
    {
      std::lock_guard lock(mu);
      speak = true;
    }
    cv.notify_all();
  };
  // What a first use sets up for good is not a leak.
  cycle();
  const auto before = test::settled();
  ASSERT_TRUE(before);
  cycle();
  test::Held after;
  EXPECT_TRUE(eventually([&] { return (after = test::held_now()) == *before; }))
      << "before: " << test::describe(*before) << "; after: " << test::describe(after);
}

}  // namespace
}  // namespace quorl
