// TLS set-up against an in-process TLS server with a test CA: verification by name and by
// address, SNI only for names, refused chains, names and old versions, close_notify sent
// without waiting for the server's, a read and a write at once from the stream's strand or
// from elsewhere, and reads cut short by a time limit on many threads.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include "fixtures/proxy_peers.hpp"
#include "proxies/tls.hpp"
#include "proxy_test_support.hpp"
#include "task/deadline.hpp"
#include "task/task.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Seen {
  bool handshake_ok = false;
  std::optional<std::string> sni;
  std::size_t raw_bytes = 0;  // for a server that never starts TLS
};

// Drip: a byte about every millisecond, until the client goes.
enum class Serve { Echo, RawRead, AfterCloseNotify, Drip };

class TlsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir("quorl-tls");
    auto ca = fixtures::make_test_pki(dir_->path());
    ASSERT_TRUE(ca) << ca.error().text();
    pki_ = new fixtures::TestPki(*ca);
    std::filesystem::create_directory(*dir_ / "self");
    auto self = fixtures::make_test_pki(*dir_ / "self", {"DNS:localhost", "IP:127.0.0.1"}, true);
    ASSERT_TRUE(self) << self.error().text();
    self_signed_ = new fixtures::TestPki(*self);
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete self_signed_;
    delete dir_;
  }

  static trust::Anchors test_anchors() { return trust::Anchors::from_pem(pki_->ca_pem).value(); }

  static ssl::context server_context(const fixtures::TestPki& pki, bool only_tls11 = false) {
    ssl::context ctx(ssl::context::tls_server);
    ctx.use_certificate_chain_file(pki.server_cert.string());
    ctx.use_private_key_file(pki.server_key.string(), ssl::context::pem);
    if (only_tls11) {
      SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_1_VERSION);
      SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_1_VERSION);
      SSL_CTX_set_cipher_list(ctx.native_handle(), "DEFAULT:@SECLEVEL=0");
    }
    return ctx;
  }

  // One connection: the server's side runs beside `client`, which gets the port.
  template <class Client>
  static auto with_server(ssl::context& ctx, Serve serve, Seen& seen, Client client, int threads = 1) {
    return run([&]() -> asio::awaitable<decltype(client(0).await_resume())> {
      auto ex = co_await asio::this_coro::executor;
      tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      auto port = acceptor.local_endpoint().port();
      auto server = [&]() -> asio::awaitable<void> {
        auto [aec, socket] = co_await acceptor.async_accept(use_tuple);
        if (aec) co_return;
        if (serve == Serve::RawRead) {
          char buf[512];
          for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
            seen.raw_bytes += n;
            if (ec) co_return;
          }
        }
        ssl::stream<tcp::socket> s(std::move(socket), ctx);
        auto [hec] = co_await s.async_handshake(ssl::stream_base::server, use_tuple);
        if (hec) co_return;
        seen.handshake_ok = true;
        if (const char* name = SSL_get_servername(s.native_handle(), TLSEXT_NAMETYPE_host_name)) seen.sni = name;
        char buf[4096];
        if (serve == Serve::Drip) {
          asio::steady_timer timer(co_await asio::this_coro::executor);
          for (;;) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(use_tuple);
            auto [ec, n] = co_await asio::async_write(s, asio::buffer("x", 1), use_tuple);
            if (ec) co_return;
          }
        }
        if (serve == Serve::Echo) {
          for (;;) {
            auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), use_tuple);
            if (ec) co_return;
            co_await asio::async_write(s, asio::buffer(buf, n), use_tuple);
          }
        }
        // The client's close_notify comes first (a clean end of its stream); this side then
        // still sends, never sends a close_notify of its own, and waits for the client to go.
        auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), use_tuple);
        if (ec != asio::error::eof) co_return;
        co_await asio::async_write(s, asio::buffer(std::string_view("after")), use_tuple);
        co_await s.lowest_layer().async_wait(tcp::socket::wait_read, use_tuple);
      };
      auto result = co_await (server() && client(port));
      co_return result;
    }(), threads);
  }

  static asio::awaitable<Result<net::DuplexPtr>> tls_to(std::uint16_t port, std::string name, trust::Anchors anchors) {
    auto tcp = co_await net::connect_tcp("127.0.0.1", port, std::chrono::seconds(5));
    if (!tcp) co_return fail("no connection within 5 s");
    if (!*tcp) co_return fail(tcp->error());
    co_return co_await wrap_tls(std::move(**tcp), std::move(name), std::move(anchors));
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::TestPki* pki_ = nullptr;
  static inline fixtures::TestPki* self_signed_ = nullptr;
};

TEST_F(TlsServerTest, VerifiedByNameWithSniOrByAddressWithout) {
  auto ctx = server_context(*pki_);
  for (std::string name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    Seen seen;
    auto echoed = with_server(ctx, Serve::Echo, seen, [&](std::uint16_t port) -> asio::awaitable<Result<std::string>> {
      auto s = co_await tls_to(port, name, test_anchors());
      QCO_CHECK(s);
      if (auto w = co_await (*s)->write_all("ping"); !w) co_return fail(w.error());
      co_return co_await read_all(**s, 4);
    });
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_EQ(*echoed, "ping");
    EXPECT_TRUE(seen.handshake_ok);
    if (name == "localhost")
      EXPECT_EQ(seen.sni, "localhost");
    else
      EXPECT_EQ(seen.sni, std::nullopt);
  }
}

TEST_F(TlsServerTest, ChainsAndNamesThatDoNotVerifyAreRefused) {
  struct Case {
    std::string what;
    const fixtures::TestPki* server;
    std::string name;
    bool builtin_anchors;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a test CA is not a public root", pki_, "localhost", true, "выдан неизвестным удостоверяющим центром"},
      {"self-signed", self_signed_, "localhost", false, "самоподписанный сертификат"},
      {"name mismatch", pki_, "other.test", false, "выдан для другого имени"},
      {"address mismatch", pki_, "127.0.0.2", false, "выдан для другого адреса"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = server_context(*c.server);
    Seen seen;
    auto s = with_server(ctx, Serve::Echo, seen, [&](std::uint16_t port) {
      return tls_to(port, c.name, c.builtin_anchors ? trust::Anchors::builtin() : test_anchors());
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "TLS с сервером не сложился: сертификат сервера не прошёл проверку (" + c.reason + ")");
    EXPECT_FALSE(seen.handshake_ok);
  }
}

TEST_F(TlsServerTest, OldVersionsAreRefused) {
  auto ctx = server_context(*pki_, true);
  Seen seen;
  auto s = with_server(ctx, Serve::Echo, seen, [&](std::uint16_t port) { return tls_to(port, "localhost", test_anchors()); });
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("TLS с сервером не сложился: ")) << s.error().text();
  EXPECT_FALSE(seen.handshake_ok);
}

TEST_F(TlsServerTest, ANameThatIsNeitherDnsNorAddressSendsNothing) {
  auto ctx = server_context(*pki_);
  Seen seen;
  auto s = with_server(ctx, Serve::RawRead, seen, [&](std::uint16_t port) { return tls_to(port, "bad name", test_anchors()); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "«bad name» не годится как имя сервера для TLS");
  EXPECT_EQ(seen.raw_bytes, 0u);  // the connection was closed without a byte
}

TEST_F(TlsServerTest, CloseNotifyGoesOutWithoutWaitingAndReadingGoesOn) {
  auto ctx = server_context(*pki_);
  Seen seen;
  auto got = with_server(ctx, Serve::AfterCloseNotify, seen, [&](std::uint16_t port) -> asio::awaitable<Result<std::string>> {
    auto s = co_await tls_to(port, "localhost", test_anchors());
    QCO_CHECK(s);
    std::shared_ptr<net::Duplex> stream(std::move(*s));
    auto shut = co_await task::with_deadline(stream->shutdown_send(), std::chrono::seconds(5));
    if (!shut) co_return fail("shutdown waited for the server");
    if (!*shut) co_return fail(shut->error());
    auto after = co_await read_all(*stream, 5);
    stream->close();
    co_return after;
  });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "after");
}

// A megabyte written while its echo is read, on a pool of four threads: by coroutines on
// the strand the stream was made on (they use it in place) and by coroutines elsewhere
// (their operations are moved to the stream's strand).
TEST_F(TlsServerTest, AReadAndAWriteAtOnceFromTheStreamsStrandOrFromElsewhere) {
  auto ctx = server_context(*pki_);
  const std::string data = random_bytes(std::size_t{1} << 20);
  for (bool on_a_strand : {true, false}) {
    SCOPED_TRACE(on_a_strand ? "on a strand" : "on the pool");
    Seen seen;
    auto digest = with_server(
        ctx, Serve::Echo, seen,
        [&](std::uint16_t port) -> asio::awaitable<Result<std::string>> {
          auto exchange = [&]() -> asio::awaitable<Result<std::string>> {
            auto s = co_await tls_to(port, "localhost", test_anchors());
            QCO_CHECK(s);
            auto echoed = co_await echo_round_trip(**s, data);
            (*s)->close();
            co_return echoed;
          };
          if (!on_a_strand) co_return co_await exchange();
          auto strand = asio::make_strand(co_await asio::this_coro::executor);
          auto moving = task::on(strand, exchange());
          co_return co_await std::move(moving);
        },
        4);
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, sha256(data));
  }
}

// A read under a limit as short as the server's pace: the read's end and its cancellation
// keep meeting, on a pool of four threads. Neither may touch what the other has let go,
// and the stream goes on reading after every read the limit cut short.
TEST_F(TlsServerTest, ReadsCutShortByATimeLimitOnManyThreadsLeaveNothingBehind) {
  auto ctx = server_context(*pki_);
  struct Count {
    int rounds = 0;
    int in_time = 0;
  };
  Seen seen;
  auto counted = with_server(
      ctx, Serve::Drip, seen,
      [&](std::uint16_t port) -> asio::awaitable<Result<Count>> {
        auto s = co_await tls_to(port, "localhost", test_anchors());
        QCO_CHECK(s);
        std::shared_ptr<net::Duplex> stream(std::move(*s));
        Count count;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        char byte = 0;
        while (count.rounds < 3000 && std::chrono::steady_clock::now() < until) {
          ++count.rounds;
          auto reading = task::with_deadline(stream->read_some(std::span(&byte, 1)), std::chrono::milliseconds(1));
          auto got = co_await std::move(reading);
          if (!got) continue;  // the limit passed first
          if (!*got) co_return fail(got->error());
          if (**got != 1 || byte != 'x') co_return fail("an unexpected read");
          ++count.in_time;
        }
        stream->close();
        co_return count;
      },
      4);
  ASSERT_TRUE(counted) << counted.error().text();
  EXPECT_GT(counted->in_time, 0) << counted->rounds << " rounds";
}

}  // namespace
}  // namespace quorl::proxies
