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
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/error_text.hpp"
#include "util/system_text.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using local_socket = asio::local::stream_protocol::socket;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPumpBuffer = 16384;

struct SocketBridge::Pump {
  Pump(local_socket s, DuplexPtr st) : socket(std::move(s)), stream(std::move(st)) {}
  local_socket socket;
  DuplexPtr stream;
  bool closed = false;
  mutable std::mutex failure_lock;
  std::optional<Error> failure;  // the stream's first failure

  // Runs on the strand, before the socket is closed: whoever sees the close can ask why.
  void failed(const Error& e) {
    std::lock_guard guard(failure_lock);
    if (!failure) failure = e;
  }

  // On the bridge task's strand, as everything of the pump.
  void close_all() {
    if (closed) return;
    closed = true;
    boost::system::error_code ec;
    socket.close(ec);
    stream->close();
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
}

asio::awaitable<void> both_pumps(std::shared_ptr<SocketBridge::Pump> p) {
  // The awaitables are named before they are awaited: g++ 12 destroys a non-trivial
  // temporary inside a co_await expression twice.
  auto both = pump_out(p) && pump_in(p);
  co_await std::move(both);
  p->close_all();
}

// Ends when the task is cancelled (then closes both ends) or once the pumps ended.
asio::awaitable<void> close_when_cancelled(std::shared_ptr<SocketBridge::Pump> p) {
  asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto waiting = forever.async_wait(use_tuple);
  auto [ec] = co_await std::move(waiting);
  (void)ec;
  p->close_all();
}

// The bridge's task. A stream is stopped by closing it (any Duplex ends its operations
// then), never by cancelling its reads and writes midway: the pumps run shielded from the
// task's cancellation, which only closes both ends.
asio::awaitable<void> shielded_pumps(std::shared_ptr<SocketBridge::Pump> p) {
  // Runs as a side of its own in run_bridge's "||", so only this side stops hearing.
  co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) { return asio::cancellation_type::none; });
  auto pumping = both_pumps(std::move(p));
  co_await std::move(pumping);
}

asio::awaitable<void> run_bridge(std::shared_ptr<SocketBridge::Pump> p) {
  auto either = shielded_pumps(p) || close_when_cancelled(p);
  co_await std::move(either);
}

}  // namespace

SocketBridge::SocketBridge(std::shared_ptr<Pump> pump, task::Task pumping)
    : pump_(std::move(pump)), pumping_(std::move(pumping)) {}

std::optional<Error> SocketBridge::stream_failure() const {
  std::lock_guard guard(pump_->failure_lock);
  return pump_->failure;
}

SocketBridge::~SocketBridge() = default;

Result<BridgedFd> bridge_to_fd(asio::any_io_executor executor, DuplexPtr stream) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(util::errno_text(errno));
  local_socket socket(executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fds[0], ec);
  if (ec) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(error_text(ec));
  }
  auto pump = std::make_shared<SocketBridge::Pump>(std::move(socket), std::move(stream));
  auto pumping = task::Task::spawn(executor, run_bridge(pump), "socket bridge");
  return BridgedFd{fds[1], std::make_unique<SocketBridge>(std::move(pump), std::move(pumping))};
}

}  // namespace quorl::net
