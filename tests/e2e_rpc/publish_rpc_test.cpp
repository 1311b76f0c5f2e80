// Publishing this machine gives back what it held: its standing link to the relay, the
// bridges it opened for joins and their connections to the local SSH server, once it is
// unpublished and once the relay's server goes away. Two cores in this process on
// loopback: one publishing over /rpc, one serving the relay; an echo server stands in for
// the SSH server, so a join's bytes come back through the whole bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core.hpp"
#include "fixtures/process.hpp"
#include "fixtures/scripted_peer.hpp"
#include "fixtures/temp_dir.hpp"
#include "forward/loopback.hpp"
#include "json/json.hpp"
#include "proxies/websocket.hpp"
#include "records/accounts.hpp"
#include "server.hpp"
#include "store/store.hpp"
#include "sync/settings.hpp"
#include "store/users.hpp"
#include "support/core_server.hpp"
#include "support/held.hpp"
#include "support/rpc_client.hpp"
#include "util/log.hpp"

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
      auto saved = quorl::sync::Settings(core.store().database()).save_account(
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

// ---- what the log says ---------------------------------------------------------------------

// The engine's log lines in the log file of `dir`, each as "LEVEL message".
std::vector<std::string> engine_lines(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::istringstream lines(fixtures::read_file(dir / "orvanel.log"));
  for (std::string line; std::getline(lines, line);) {
    for (std::string_view level : {"INFO", "WARN"}) {
      const std::string mark = fmt::format(" {} quorl_core::engine: ", level);
      if (const auto at = line.find(mark); at != std::string::npos)
        out.push_back(std::string(level) + " " + line.substr(at + mark.size()));
    }
  }
  return out;
}

bool has_line(const std::filesystem::path& dir, const std::string& wanted) {
  auto lines = engine_lines(dir);
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// How a scripted server ends a standing link it accepted.
enum class LinkEnd { Reset, Close, Hold };

// Plays the sync server for a publication: the sign-in, then the standing links, each
// accepted (once the log says the link is up) and ended as `ends` says, in turn.
fixtures::ScriptedPeer::Script scripted_server(std::filesystem::path logs, std::vector<LinkEnd> ends) {
  auto served = std::make_shared<std::size_t>(0);
  return [=](fixtures::PeerConn& conn) {
    const std::string head = conn.read_until("\r\n\r\n");
    const auto answer = [&](std::string body) {
      conn.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                             "Connection: close\r\n\r\n{}",
                             body.size(), body));
      conn.shutdown_send();
    };
    if (head.starts_with("GET /store/hello ")) return answer(R"({"server":"orvanel","version":"1","canRegister":true})");
    if (head.starts_with("POST /store/login ")) {
      const auto at = head.find("Content-Length: ");
      if (at != std::string::npos) conn.read(std::stoul(head.substr(at + 16)));
      return answer(R"({"token":"tok-1"})");
    }
    if (!head.starts_with("GET /agent/serve?") || *served >= ends.size()) return;
    const auto key_at = head.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = head.substr(key_at, head.find("\r\n", key_at) - key_at);
    const auto ups = [&] {
      auto lines = engine_lines(logs);
      return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("INFO этот"); });
    };
    const auto up_before = ups();
    conn.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " + proxies::ws::accept_key(key) + "\r\n\r\n");
    // The end comes only once the link is up, so the log's order is the links' order.
    fixtures::wait_until([&] { return ups() > up_before; }, 30s);
    switch (ends[(*served)++]) {
      case LinkEnd::Reset:
        conn.reset_on_close();
        return;
      case LinkEnd::Close:
        conn.write(std::string("\x88\x00", 2));  // a Close frame without a code
        conn.shutdown_send();
        conn.hold_until_closed(30s);
        return;
      case LinkEnd::Hold:
        conn.hold_until_closed(60s);
        return;
    }
  };
}

// What publishing writes to the program's log: the link up under its name; a link that
// cannot be made, or that fails, as a warning with its cause; nothing when the server
// closes it; and a join that finds no SSH server on this machine.
TEST_F(PublishRpc, TheLogSaysWhatBecomesOfTheLinkAndItsBridges) {
  fixtures::TempDir logs("quorl-publish-log");
  log::init(logs.path());
  const auto port = relay_->port();
  relay_.reset();
  EXPECT_TRUE(rpc_->ok("server.publish", J(R"({"on":true,"name":"published"})")).at("publishing").as_bool());
  const std::string refused =
      "WARN связь с сервером Orvanel оборвалась: Не соединиться с сервером 127.0.0.1: в подключении отказано";
  ASSERT_TRUE(fixtures::wait_until([&] { return has_line(logs.path(), refused); }, 30s))
      << fixtures::read_file(logs.path() / "orvanel.log");
  start_relay(fmt::format("127.0.0.1:{}", port));
  ASSERT_TRUE(relay_);
  ASSERT_TRUE(fixtures::wait_until([&] { return online(); }, 30s));

  echo_.reset();  // this machine's SSH server is off
  auto ws = join();
  ASSERT_TRUE(ws);
  EXPECT_TRUE(fixtures::wait_until(
      [&] {
        return has_line(logs.path(),
                        "WARN не свести пришедшего с ssh: на этом компьютере не открыт ssh — включите удалённый вход в "
                        "настройках системы: в подключении отказано");
      },
      30s))
      << fixtures::read_file(logs.path() / "orvanel.log");
  ws.reset();

  auto hub = fixtures::ScriptedPeer::start(scripted_server(logs.path(), {LinkEnd::Reset, LinkEnd::Close, LinkEnd::Hold}), 5);
  ASSERT_TRUE(hub) << hub.error().text();
  rpc_->ok("server.connect", json::Object{{"url", fmt::format("http://127.0.0.1:{}", (*hub)->port())},
                                          {"username", "anna"}, {"password", "pw"}});
  rpc_->ok("server.publish", J(R"({"on":true,"name":"published"})"));
  // The publication's own lines after the last refused attempt, in order.
  const auto publishing = [&] {
    std::vector<std::string> out;
    for (const auto& line : engine_lines(logs.path())) {
      if (line == refused) out.clear();
      else if (line.starts_with("INFO этот компьютер") || line.starts_with("WARN связь с сервером")) out.push_back(line);
    }
    return out;
  };
  const std::string up = "INFO этот компьютер виден как «published»";
  const std::vector<std::string> wanted{up, up, "WARN связь с сервером Orvanel оборвалась: соединение сброшено",
                                        up, up};
  EXPECT_TRUE(fixtures::wait_until([&] { return publishing().size() >= wanted.size(); }, 30s));
  EXPECT_EQ(publishing(), wanted);
  unpublish();
  EXPECT_TRUE((*hub)->wait(30s));
}

}  // namespace
}  // namespace quorl
