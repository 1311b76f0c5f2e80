// Streams through every kind of upstream to an echo origin on loopback, against real
// peers (v2ray, microsocks, tinyproxy) and scripted ones: 8 MiB each way intact, every
// refusal with its text, and every stalled step ended by its time limit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures/proxy_peers.hpp"
#include "fixtures/scripted_peer.hpp"
#include "proxies/upstream.hpp"
#include "proxy_test_support.hpp"
#include "ssh/client.hpp"
#include "ssh/ssh_test_support.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

constexpr std::size_t kPayload = 8 * 1024 * 1024;

class UpstreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto echo = fixtures::EchoServer::start();
    ASSERT_TRUE(echo) << echo.error().text();
    echo_ = echo->release();
    dir_ = new fixtures::TempDir("quorl-upstream");
    auto pki = fixtures::make_test_pki(dir_->path());
    ASSERT_TRUE(pki) << pki.error().text();
    pki_ = new fixtures::TestPki(*pki);
    payload_ = new std::string(random_bytes(kPayload));
    digest_ = new std::string(sha256(*payload_));
  }
  static void TearDownTestSuite() {
    delete echo_;
    delete pki_;
    delete dir_;
    delete payload_;
    delete digest_;
  }

  static std::shared_ptr<const Upstream> vless_upstream(const std::string& link) {
    auto parsed = vless::parse(link);
    EXPECT_TRUE(parsed) << parsed.error().text();
    return std::make_shared<const Upstream>(Upstream{*parsed});
  }
  static std::shared_ptr<const Upstream> socks(int port, std::string user = "", std::string pass = "") {
    return std::make_shared<const Upstream>(Upstream{Socks5{{"127.0.0.1", std::move(user), Secret(pass),
                                                             static_cast<std::uint16_t>(port)}}});
  }
  static std::shared_ptr<const Upstream> http(int port, std::string user = "", std::string pass = "") {
    return std::make_shared<const Upstream>(Upstream{Http{{"127.0.0.1", std::move(user), Secret(pass),
                                                           static_cast<std::uint16_t>(port)}}});
  }
  static ConnectOptions options(std::chrono::milliseconds handshake = 20s) {
    ConnectOptions o;
    o.anchors = trust::Anchors::from_pem(pki_->ca_pem).value();
    o.limits.handshake = handshake;
    return o;
  }
  static Target echo_ip() { return Target::ipv4({127, 0, 0, 1}); }
  static std::uint16_t echo_port() { return static_cast<std::uint16_t>(echo_->port()); }

  // Connects and sends the payload through, reading the echo at the same time on two
  // threads; the SHA-256 of what came back.
  static Result<std::string> round_trip(std::shared_ptr<const Upstream> up, Target target = echo_ip()) {
    return run(
        [](std::shared_ptr<const Upstream> up, Target target) -> asio::awaitable<Result<std::string>> {
          auto s = co_await connect(up, std::move(target), echo_port(), options());
          QCO_CHECK(s);
          co_return co_await echo_round_trip(**s, *payload_);
        }(std::move(up), std::move(target)),
        2);
  }

  static Result<net::DuplexPtr> open(std::shared_ptr<const Upstream> up, ConnectOptions o = options(),
                                     Target target = echo_ip()) {
    return run(connect(std::move(up), std::move(target), echo_port(), std::move(o)));
  }

  static inline fixtures::EchoServer* echo_ = nullptr;
  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::TestPki* pki_ = nullptr;
  static inline std::string* payload_ = nullptr;
  static inline std::string* digest_ = nullptr;
};

TEST_F(UpstreamTest, VlessOverTcpTlsWebSocketAndBoth) {
  struct Case {
    std::string name;
    fixtures::V2rayOptions options;
    std::string host;  // the link's sni (TLS) or host; empty: the server's address
  };
  const std::vector<Case> cases = {
      {"tcp", {}, ""},
      {"tls by name", {.tls = *pki_}, "localhost"},
      {"ws", {.ws_path = "/ws"}, "cdn.example"},
      {"ws over tls by address", {.ws_path = "/ws", .tls = *pki_}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fixtures::V2ray::start(c.options);
    ASSERT_TRUE(server) << server.error().text();
    auto digest = round_trip(vless_upstream((*server)->link(c.host)));
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, *digest_);
  }
}

TEST_F(UpstreamTest, VlessRefusals) {
  auto server = fixtures::V2ray::start({.tls = *pki_});
  ASSERT_TRUE(server) << server.error().text();
  // The built-in anchors do not know the test CA.
  auto builtin = open(vless_upstream((*server)->link("localhost")), ConnectOptions{});
  ASSERT_FALSE(builtin);
  EXPECT_TRUE(builtin.error().text().starts_with("TLS с сервером не сложился: ")) << builtin.error().text();

  // A malformed user id fails before any connection is made.
  int before = echo_->connections();
  auto bad = open(vless_upstream(fmt::format("vless://not-a-uuid@127.0.0.1:{}", echo_->port())));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "В идентификаторе пользователя лишний знак");
  EXPECT_EQ(echo_->connections(), before);

  int closed_port = fixtures::free_port();
  auto refused = open(vless_upstream(fmt::format("vless://{}@127.0.0.1:{}", (*server)->options().uuid, closed_port)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), fmt::format("Не удалось соединиться с 127.0.0.1:{}: в подключении отказано", closed_port));
}

TEST_F(UpstreamTest, VlessHeaderAndAnswerOnTheWire) {
  // The server answers only once the target has spoken, so the client reads the answer
  // with the target's first bytes; connect itself does not wait for it.
  const std::string id = "b831381d63244d53ad4f8cda48b30811";
  std::string header;
  auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& c) {
    header = c.read(26);
    c.write(std::string_view("\x00\x02xy" "hello", 9));
  });
  ASSERT_TRUE(peer);
  auto up = vless_upstream(fmt::format("vless://{}@127.0.0.1:{}", id, (*peer)->port()));
  auto got = run([&]() -> asio::awaitable<Result<std::string>> {
    auto s = co_await connect(up, Target::ipv4({10, 0, 0, 1}), 443, options());
    QCO_CHECK(s);
    co_return co_await read_all(**s);
  }());
  ASSERT_TRUE((*peer)->wait());
  EXPECT_EQ(hex(header), "00" + id + "000101bb010a000001");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "hello");

  auto silent = fixtures::ScriptedPeer::start([](fixtures::PeerConn& c) { c.read(26); });
  ASSERT_TRUE(silent);
  auto up2 = vless_upstream(fmt::format("vless://{}@127.0.0.1:{}", id, (*silent)->port()));
  auto ended = run([&]() -> asio::awaitable<Result<std::string>> {
    auto s = co_await connect(up2, Target::ipv4({10, 0, 0, 1}), 443, options());
    QCO_CHECK(s);
    co_return co_await read_all(**s);
  }());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(), "Сервер VLESS не ответил: early eof");
}

TEST_F(UpstreamTest, Socks5WithAndWithoutLogin) {
  auto open_proxy = fixtures::Microsocks::start();
  ASSERT_TRUE(open_proxy) << open_proxy.error().text();
  auto digest = round_trip(socks((*open_proxy)->port()));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, *digest_);

  auto guarded = fixtures::Microsocks::start("alice", "s3cret");
  ASSERT_TRUE(guarded) << guarded.error().text();
  // A name that happens to be an address goes as a name, and the proxy resolves it.
  digest = round_trip(socks((*guarded)->port(), "alice", "s3cret"), Target::name("127.0.0.1"));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, *digest_);

  auto wrong = open(socks((*guarded)->port(), "alice", "wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "Прокси не принял логин или пароль");
  auto none = open(socks((*guarded)->port()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Прокси не принимает такой способ входа");
}

TEST_F(UpstreamTest, HttpConnectWithAndWithoutLogin) {
  auto open_proxy = fixtures::Tinyproxy::start({echo_->port()});
  ASSERT_TRUE(open_proxy) << open_proxy.error().text();
  auto digest = round_trip(http((*open_proxy)->port()));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, *digest_);

  auto guarded = fixtures::Tinyproxy::start({echo_->port()}, "alice", "s3cret");
  ASSERT_TRUE(guarded) << guarded.error().text();
  digest = round_trip(http((*guarded)->port(), "alice", "s3cret"));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, *digest_);

  struct Case {
    std::shared_ptr<const Upstream> up;
    std::uint16_t port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {http((*guarded)->port()), echo_port(), "Прокси требует логин и пароль"},
      {http((*guarded)->port(), "alice", "wrong"), echo_port(), "Прокси отказал: «HTTP/1.0 401 Unauthorized»"},
      {http((*open_proxy)->port()), 22, "Прокси отказал: «HTTP/1.1 403 Access violation»"},
  };
  for (const auto& c : cases) {
    auto s = run(connect(c.up, echo_ip(), c.port, options()));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
  }
}

// A VLESS server that closes right after the request gives no answer: an SSH sign-in over
// it says so in the VLESS layer's words, not as the SSH library's lost socket.
TEST_F(UpstreamTest, SshOverAVlessServerThatClosesAfterTheRequest) {
  auto peer = fixtures::ScriptedPeer::start([](fixtures::PeerConn& conn) {
    conn.read(26);            // version, id, no addons, command, port, IPv4 address
    conn.read_until("\r\n");  // the SSH banner behind it, read so that the close is a clean end
  });
  ASSERT_TRUE(peer) << peer.error().text();
  auto up = vless_upstream(fmt::format("vless://0123456789abcdef0123456789abcdef@127.0.0.1:{}", (*peer)->port()));
  auto host = test_host(22);
  host.name = "за VLESS";
  auto r = run([](std::shared_ptr<const Upstream> up, model::Host host) -> asio::awaitable<Result<ssh::ClientHandle>> {
    auto stream = co_await connect(up, Target::ipv4({127, 0, 0, 1}), 22, options());
    QCO_CHECK(stream);
    co_return co_await ssh::connect_stream(std::move(*stream), host, password_secrets(), ssh::ConnectOptions{});
  }(up, host));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "не удалось подключиться к «за VLESS»: Сервер VLESS не ответил: early eof");
  EXPECT_TRUE((*peer)->wait());
}

TEST_F(UpstreamTest, ProxyThatIsNotThere) {
  int port = fixtures::free_port();
  for (auto up : {socks(port), http(port)}) {
    auto s = open(up);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format("Не удалось соединиться с прокси 127.0.0.1:{}: в подключении отказано", port));
  }
}

TEST_F(UpstreamTest, TheDialHasItsTimeLimit) {
  auto hole = fixtures::BlackHole::start();
  ASSERT_TRUE(hole) << hole.error().text();
  auto o = options();
  o.limits.connect = 1s;
  auto started = std::chrono::steady_clock::now();
  auto s = open(socks((*hole)->port()), o);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), fmt::format("Прокси 127.0.0.1:{} не ответил за 1 с", (*hole)->port()));
  auto v = open(vless_upstream(fmt::format("vless://b831381d63244d53ad4f8cda48b30811@127.0.0.1:{}", (*hole)->port())), o);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), fmt::format("Сервер 127.0.0.1:{} не ответил за 1 с", (*hole)->port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(UpstreamTest, EveryHandshakeHasItsTimeLimit) {
  // Each peer reads what the client sends first and then says nothing; the client gives up
  // after the handshake limit and closes the connection.
  struct Case {
    std::string name;
    std::function<std::shared_ptr<const Upstream>(int port)> upstream;
    std::string error;  // {} is the peer's port
  };
  const std::vector<Case> cases = {
      {"SOCKS5", [](int p) { return socks(p); }, "Прокси 127.0.0.1:{} не ответил за 1 с"},
      {"CONNECT", [](int p) { return http(p); }, "Прокси 127.0.0.1:{} не ответил за 1 с"},
      {"TLS", [](int p) { return vless_upstream(fmt::format("vless://b831381d63244d53ad4f8cda48b30811@127.0.0.1:{}?security=tls", p)); },
       "Сервер 127.0.0.1:{} не ответил за 1 с"},
      {"WebSocket", [](int p) { return vless_upstream(fmt::format("vless://b831381d63244d53ad4f8cda48b30811@127.0.0.1:{}?type=ws", p)); },
       "Сервер 127.0.0.1:{} не ответил за 1 с"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& conn) {
      conn.read(1);
      closed = conn.hold_until_closed(5s);
    });
    ASSERT_TRUE(peer);
    auto started = std::chrono::steady_clock::now();
    auto s = open(c.upstream((*peer)->port()), options(1s));
    // The cancelled step ends at once: the dial does not wait for the peer to give up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), fmt::format(fmt::runtime(c.error), (*peer)->port()));
    ASSERT_TRUE((*peer)->wait());
    EXPECT_TRUE(closed);
  }
}

}  // namespace
}  // namespace quorl::proxies
