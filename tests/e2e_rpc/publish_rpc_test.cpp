// Publishing this machine gives back what it held: its standing link to the relay, the
// bridges it opened for joins and their connections to the local SSH server, once it is
// unpublished and once the relay's server goes away. Two cores in this process on
// loopback: one publishing over /rpc, one serving the relay; an echo server stands in for
// the SSH server, so a join's bytes come back through the whole bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/core.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_dir.hpp"
#include "forward/loopback.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "records/accounts.hpp"
#include "store/store.hpp"
#include "store/sync_settings.hpp"
#include "store/users.hpp"
#include "support/core_server.hpp"
#include "support/held.hpp"
#include "support/rpc_client.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "publish-test-token";

json::Value J(std::string_view text) { return json::parse(text).value(); }

using test::describe;
using test::held_now;

class PublishRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("quorl-publish-rpc");
    echo_ = std::make_unique<testing::TcpService>(testing::echo);
    ASSERT_TRUE(echo_->ok());
    start_relay("127.0.0.1:0");
    ASSERT_TRUE(relay_);
    base_ = fmt::format("http://127.0.0.1:{}", relay_->port());
    test::CoreOptions options;
    options.ssh_port = static_cast<std::uint16_t>(echo_->port());
    options.prepare = [this](engine::Core& core) {
      // A lost link is tried again soon, so the test sees many attempts while the relay is away.
      auto limits = core.limits();
      limits.retry_pause = 200ms;
      core.set_limits(limits);
      auto saved = core.store().sync_settings().save_account(
          core.local_user()->id, model::ServerAccount{base_, "anna", Secret(std::string(account_token_))});
      ASSERT_TRUE(saved) << saved.error().text();
    };
    core_ = test::start_core(dir_->path() / "core", kToken, std::move(options));
    ASSERT_TRUE(core_);
    rpc_.emplace(core_->port(), std::string(kToken));
  }

  void TearDown() override {
    if (rpc_) rpc_->call("server.publish", J(R"({"on":false})"));
    rpc_.reset();
    core_.reset();
    relay_.reset();
  }

  // The relay's server, with the account whose token the publishing core holds (made the
  // first time; the data folder keeps it for a restart).
  void start_relay(std::string addr) {
    test::CoreOptions options;
    options.local = false;
    options.addr = std::move(addr);
    if (account_token_.empty()) {
      options.prepare = [this](engine::Core& core) {
        auto user = core.store().users().create("anna", "password1");
        ASSERT_TRUE(user) << user.error().text();
        auto token = core.store().users().issue_token(user->id);
        ASSERT_TRUE(token) << token.error().text();
        account_token_ = *token;
      };
    }
    relay_ = test::start_core(dir_->path() / "relay", kToken, std::move(options));
  }

  bool online() { return rpc_->ok("server.status").at("online").as_bool(); }

  void publish() {
    EXPECT_TRUE(rpc_->ok("server.publish", J(R"({"on":true,"name":"published"})")).at("publishing").as_bool());
    ASSERT_TRUE(fixtures::wait_until([&] { return online(); }, 30s));
  }
  void unpublish() {
    EXPECT_FALSE(rpc_->ok("server.publish", J(R"({"on":false})")).at("publishing").as_bool());
  }

  // A join to the published machine, as another device of the account opens it.
  std::unique_ptr<test::WsClient> join() {
    auto list = test::fetch(relay_->port(), "GET", "/agent/list", {{"Authorization", "Bearer " + account_token_}});
    auto devices = json::parse(list.body);
    EXPECT_TRUE(devices && devices->as_array().size() == 1) << list.body;
    if (!devices || devices->as_array().empty()) return nullptr;
    const std::string id(devices->as_array()[0].at("id").as_string());
    auto ws = std::make_unique<test::WsClient>();
    EXPECT_EQ(ws->open(relay_->port(), "/agent/join?token=" + account_token_ + "&id=" + id).status, 101);
    return ws;
  }
  // Bytes through the join come back from the echo server behind the bridge (as a stream:
  // in as many messages as the bridge read pieces).
  static void round_trip(test::WsClient& ws, const std::string& bytes) {
    ws.send_binary(bytes);
    std::string back;
    while (back.size() < bytes.size()) {
      auto piece = ws.read_for(30s);
      ASSERT_TRUE(piece) << back.size() << " of " << bytes.size() << " bytes came back";
      back += *piece;
    }
    EXPECT_TRUE(back == bytes);
  }

  // One whole use: published, one bridge that carries bytes and is closed, unpublished.
  void use_once() {
    publish();
    auto ws = join();
    ASSERT_TRUE(ws);
    round_trip(*ws, "through the bridge");
    ws->close();
    ws.reset();
    unpublish();
  }

  std::optional<fixtures::TempDir> dir_;
  std::unique_ptr<testing::TcpService> echo_;
  std::unique_ptr<server::Server> relay_;
  std::unique_ptr<server::Server> core_;
  std::string base_;
  std::string account_token_;
  std::optional<test::RpcSocket> rpc_;
};

// Unpublished with a bridge still open: the link goes at once, the bridge when its join
// ends, and then everything the publication took is back.
TEST_F(PublishRpc, UnpublishingGivesBackTheLinkAndItsBridges) {
  use_once();  // pools and resolvers that stay for the process are made by now
  const auto before = test::settled();
  ASSERT_TRUE(before);
  for (int i = 0; i < 2; ++i) {
    publish();
    auto closed = join();
    ASSERT_TRUE(closed);
    round_trip(*closed, "first");
    closed->close();
    auto open = join();
    ASSERT_TRUE(open);
    round_trip(*open, std::string(256 * 1024, 'b'));
    unpublish();
    EXPECT_FALSE(online());
    // The bridge that ran when publishing stopped still carries bytes, and ends with its join.
    round_trip(*open, "after unpublishing");
    open->close();
  }
  EXPECT_TRUE(fixtures::wait_until([&] { return held_now() == *before; }, 30s))
      << describe(held_now()) << ", were " << describe(*before);
}

// The relay's server goes away under a running publication and its bridge: the link and
// the bridge end, and the attempts to reach the server again hold nothing between them.
TEST_F(PublishRpc, LosingTheServerGivesBackTheLinkAndItsBridges) {
  use_once();
  const auto port = relay_->port();
  relay_.reset();
  const auto before = test::settled();  // neither the relay nor a publication is running
  ASSERT_TRUE(before);

  start_relay(fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(relay_);
  publish();
  auto ws = join();
  ASSERT_TRUE(ws);
  round_trip(*ws, "before the server goes");
  relay_.reset();
  ws.reset();
  ASSERT_TRUE(fixtures::wait_until([&] { return !online(); }, 30s));
  EXPECT_TRUE(rpc_->ok("server.status").at("publishing").as_bool());  // and it keeps trying
  EXPECT_TRUE(fixtures::wait_until([&] { return held_now() == *before; }, 30s))
      << describe(held_now()) << ", were " << describe(*before);
}

}  // namespace
}  // namespace quorl
