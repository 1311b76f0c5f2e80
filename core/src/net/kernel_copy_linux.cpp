#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/error_text.hpp"
#include "net/kernel_copy.hpp"
#include "net/tcp_impl.hpp"
#include "util/fd.hpp"
#include "util/system_text.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// As much as one call asks for; a pipe takes what fits in its slots.
constexpr std::size_t kChunk = 1 << 20;
constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
// A write into a socket the peer has reset raises SIGPIPE here (splice has no
// MSG_NOSIGNAL); every io_context ignores that signal for the whole process, so the write
// just fails with EPIPE like the copying one.

Error system_error(int code) { return Error(util::errno_text(code)); }
Error closed() { return Error(error_text(asio::error::operation_aborted)); }

// Waits until `socket` is ready for `what`; its error (a close from the other direction
// or a cancelled wait shows up as one).
asio::awaitable<Status> ready(tcp::socket& socket, tcp::socket::wait_type what) {
  auto [ec] = co_await socket.async_wait(what, use_tuple);
  if (ec) co_return fail(error_text(ec));
  co_return Status{};
}

}  // namespace

asio::awaitable<std::optional<Status>> kernel_copy(TcpStream& from, TcpStream& to, std::atomic<std::uint64_t>* bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) co_return std::nullopt;
  const Fd out_of_pipe(ends[0]), into_pipe(ends[1]);
  tcp::socket& in = from.impl().socket;
  tcp::socket& out = to.impl().socket;
  boost::system::error_code ec;
  // The sockets' own non-blocking mode, not only Asio's: splice follows it.
  in.native_non_blocking(true, ec);
  if (!ec) out.native_non_blocking(true, ec);
  if (ec) co_return std::nullopt;
  bool started = false;
  for (;;) {
    // The other direction may have closed both sockets while this one waited; their
    // numbers may already belong to someone else then, so they are not used again.
    if (!in.is_open() || !out.is_open()) co_return fail(closed());
    ssize_t n = ::splice(in.native_handle(), nullptr, into_pipe.get(), nullptr, kChunk, kFlags);
    if (n == 0) co_return Status{};
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      if (code == EAGAIN) {
        if (auto r = co_await ready(in, tcp::socket::wait_read); !r) co_return r;
        continue;
      }
      if (!started && (code == EINVAL || code == ENOSYS)) co_return std::nullopt;
      co_return fail(system_error(code));
    }
    started = true;
    auto held = static_cast<std::size_t>(n);
    while (held > 0) {
      if (!out.is_open()) co_return fail(closed());
      ssize_t m = ::splice(out_of_pipe.get(), nullptr, out.native_handle(), nullptr, held, kFlags);
      if (m < 0) {
        const int code = errno;
        if (code == EINTR) continue;
        if (code == EAGAIN) {
          if (auto r = co_await ready(out, tcp::socket::wait_write); !r) co_return r;
          continue;
        }
        co_return fail(system_error(code));
      }
      held -= static_cast<std::size_t>(m);
      if (bytes) bytes->fetch_add(static_cast<std::uint64_t>(m), std::memory_order_relaxed);
    }
  }
}

}  // namespace quorl::net
