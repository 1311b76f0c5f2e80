/*
 * Sends every WebSocket message back on a loopback port. One coroutine accepts connections and
 * spawns another for each of them, all on a single io_context that the constructor's threads run.
 * The destructor stops that context and then joins the threads.
 */
#include "support/echo_server.hpp"

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace quorl::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Over the bare socket, as the core server's /rpc socket is.
asio::awaitable<void> echo(tcp::socket socket) {
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.read_message_max(std::size_t{64} << 20);
  co_await ws.async_accept(asio::use_awaitable);
  beast::flat_buffer buffer;
  for (;;) {
    // A read appends to the buffer, so without this each echo would carry the earlier messages
    // too.
    buffer.clear();
    beast::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    ws.text(ws.got_text());
    co_await ws.async_write(buffer.data(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<void> accept(asio::io_context& io, tcp::acceptor& acceptor) {
  for (;;) {
    // Each connection gets its own strand, so its handlers never run at once although several
    // threads drive the context.
    tcp::socket socket(asio::make_strand(io));
    co_await acceptor.async_accept(socket, asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    asio::co_spawn(socket.get_executor(), echo(std::move(socket)), asio::detached);
  }
}

}  // namespace

struct EchoServer::Impl {
  asio::io_context io;
  // Port 0 lets the system choose. The acceptor is bound and listening once built, so port() is
  // valid as soon as the constructor returns.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<std::thread> threads;
};

EchoServer::EchoServer(unsigned threads) : impl_(std::make_unique<Impl>()) {
  // Spawned before the threads start, since run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, accept(impl_->io, impl_->acceptor), asio::detached);
  for (unsigned i = 0; i < threads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

EchoServer::~EchoServer() {
  // The accept loop never ends by itself, so without the stop the joins would wait forever.
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

std::uint16_t EchoServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace quorl::test
