/*
 * Runs a small HTTP/1.1 server on a thread of its own, over TLS when given a certificate. The
 * constructor binds a loopback port and starts accept_loop, which spawns a coroutine for each
 * connection; that one reads requests in turn, has respond() record them and choose the answer,
 * and writes the reply. The test's thread changes the handler and reads the recorded requests
 * while the server runs, so both are kept under one lock.
 */
#include "stand_in.hpp"

#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/temp_dir.hpp"

namespace quorl::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string golden(const Recorded& r) {
  std::string out = r.method + " " + r.target + "\n";
  for (const auto& [name, value] : r.headers) {
    std::string v = value;
    if (name == "Host") {
      const auto colon = v.rfind(':');
      if (colon != std::string::npos) v = v.substr(0, colon + 1) + "{port}";
    }
    out += name + ": " + v + "\n";
  }
  out += "\n" + r.body;
  return out;
}

const Certificate& test_certificate() {
  // A static local is initialised once even with several threads calling. If openssl fails, the
  // exception leaves it unset and the next call tries again.
  static const Certificate cert = [] {
    fixtures::TempDir dir("quorl-cert");
    const auto key = (dir / "key.pem").string();
    const auto crt = (dir / "cert.pem").string();
    auto made = fixtures::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=127.0.0.1",
                               "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!made || made->status != 0) throw std::runtime_error("openssl could not make a test certificate");
    auto read = [](const std::string& path) {
      auto r = fixtures::run({"cat", path});
      return r ? r->out : std::string();
    };
    return Certificate{read(crt), read(key)};
  }();
  return cert;
}

struct StandIn::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::optional<asio::ssl::context> tls;
  std::thread thread;
  mutable std::mutex lock;
  Handler handler;
  std::vector<Recorded> seen;

  // The request is recorded before it is answered, so a test that has its reply will find the
  // request in requests(). The handler is copied and called outside the lock, which lets it call
  // answer() or requests() itself without a deadlock.
  Answer respond(const Recorded& r) {
    Handler h;
    {
      std::lock_guard g(lock);
      seen.push_back(r);
      h = handler;
    }
    if (!h) return Answer{200, "{}"};
    return h(r);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives across requests because a read may take in bytes of the next request, which must be
    // kept for the next turn.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
      // Also the normal end: a client closing its connection arrives here as an error code, not an
      // exception.
      if (ec) co_return;
      Recorded r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      Answer a = respond(r);
      // Waiting on a timer holds up this connection alone; the single server thread goes on with
      // the others.
      if (a.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, a.delay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // The length is that of the whole body even when it is cut: 10 bytes with cut_after 4 claims
      // 10 and sends 4. A cut_after beyond the end sends everything but still closes.
      std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\n", a.status,
                                     a.content_type, a.body.size());
      for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
      head += "\r\n";
      std::string body = a.cut_after ? a.body.substr(0, *a.cut_after) : a.body;
      // The joined string is a temporary that lives until this whole co_await expression ends, so
      // the buffer stays valid during the write.
      auto [wec, wn] =
          co_await asio::async_write(stream, asio::buffer(head + body), asio::as_tuple(asio::use_awaitable));
      if (!wec && a.cut_after && a.stall.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, a.stall);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // Returning closes the connection, as the socket belongs to the calling coroutine. Otherwise
      // the loop keeps it open for another request.
      if (wec || a.cut_after) co_return;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // A client that rejects the certificate ends here, with no request recorded.
    if (ec) co_return;
    co_await serve(stream);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

StandIn::StandIn(Handler handler, std::optional<Certificate> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, read back below once the socket is bound.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

StandIn::~StandIn() {
  // stop() makes run() return without waiting for open connections or timers. The join must come
  // before impl_ is freed, because the thread uses it.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t StandIn::port() const { return impl_->port; }

std::string StandIn::base(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "https" : "http", port(), path);
}

// Takes effect from the next request; one already being answered keeps its copy of the old
// handler.
void StandIn::answer(Handler handler) {
  std::lock_guard g(impl_->lock);
  impl_->handler = std::move(handler);
}

void StandIn::answer(Answer a) {
  answer([a](const Recorded&) { return a; });
}

std::vector<Recorded> StandIn::requests() const {
  std::lock_guard g(impl_->lock);
  return impl_->seen;
}

}  // namespace quorl::testing
