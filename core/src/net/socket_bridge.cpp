#include "net/socket_bridge.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/error_text.hpp"
#include "util/system_text.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using local_socket = asio::local::stream_protocol::socket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPumpBuffer = 16384;

struct SocketBridge::Pump {
  Pump(asio::strand<asio::any_io_executor> s, DuplexPtr st) : strand(s), socket(s), stream(std::move(st)) {}
  asio::strand<asio::any_io_executor> strand;
  local_socket socket;
  DuplexPtr stream;
  int finished = 0;
  bool closed = false;
  mutable std::mutex failure_lock;
  std::optional<Error> failure;  // the stream's first failure

  // Runs on the strand, before the socket is closed: whoever sees the close can ask why.
  void failed(const Error& e) {
    std::lock_guard guard(failure_lock);
    if (!failure) failure = e;
  }

  // Runs on the strand.
  void close_all() {
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.close(ec);
    stream->close();
  }
  void finish_one() {
    if (++finished == 2) close_all();
  }
};

namespace {

// Descriptor side to stream: what the library writes goes out on the stream. The library
// never half-closes, so its end-of-file ends the whole bridge.
asio::awaitable<void> pump_out(std::shared_ptr<SocketBridge::Pump> p) {
  std::array<char, kPumpBuffer> buf;
  for (;;) {
    auto [ec, n] = co_await p->socket.async_read_some(asio::buffer(buf), use_tuple);
    if (ec == asio::error::eof) {
      (void)co_await p->stream->shutdown_send();
      p->close_all();
      break;
    }
    if (ec) {
      p->close_all();
      break;
    }
    auto st = co_await p->stream->write_all({buf.data(), n});
    if (!st) {
      p->failed(st.error());
      p->close_all();
      break;
    }
  }
  p->finish_one();
}

// Stream to descriptor side.
asio::awaitable<void> pump_in(std::shared_ptr<SocketBridge::Pump> p) {
  std::array<char, kPumpBuffer> buf;
  for (;;) {
    auto r = co_await p->stream->read_some(buf);
    if (!r) {
      p->failed(r.error());
      p->close_all();
      break;
    }
    if (*r == 0) {
      boost::system::error_code ec;
      if (!p->closed) p->socket.shutdown(local_socket::shutdown_send, ec);
      break;
    }
    auto [ec, n] = co_await asio::async_write(p->socket, asio::buffer(buf.data(), *r), use_tuple);
    (void)n;
    if (ec) {
      p->close_all();
      break;
    }
  }
  p->finish_one();
}

}  // namespace

SocketBridge::SocketBridge(std::shared_ptr<Pump> pump) : pump_(std::move(pump)) {}

std::optional<Error> SocketBridge::stream_failure() const {
  std::lock_guard guard(pump_->failure_lock);
  return pump_->failure;
}

SocketBridge::~SocketBridge() {
  asio::post(pump_->strand, [p = pump_] { p->close_all(); });
}

Result<BridgedFd> bridge_to_fd(asio::any_io_executor executor, DuplexPtr stream) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(util::errno_text(errno));
  auto strand = asio::make_strand(executor);
  auto pump = std::make_shared<SocketBridge::Pump>(strand, std::move(stream));
  boost::system::error_code ec;
  pump->socket.assign(asio::local::stream_protocol(), fds[0], ec);
  if (ec) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(error_text(ec));
  }
  asio::co_spawn(strand, pump_out(pump), asio::detached);
  asio::co_spawn(strand, pump_in(pump), asio::detached);
  return BridgedFd{fds[1], std::make_unique<SocketBridge>(pump)};
}

}  // namespace quorl::net
