/*
 * Carries Duplex's reads, writes and closing over one Asio TCP socket, and opens such sockets by
 * name. Asio's error codes are turned into Error values, so a failed operation is a returned
 * result. A connect goes from connect_tcp, which sets the time limit, to open_tcp, which waits for
 * look_up and then tries the addresses. After each of those waits open_tcp checks for cancellation
 * first, so a passed limit stops the attempt.
 */
#include "net/tcp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/error_text.hpp"
#include "net/tcp_impl.hpp"
#include "net/tcp_socket.hpp"
#include "task/deadline.hpp"
#include "task/task.hpp"
#include "util/log.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

TcpStream::TcpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because the public header only declares Impl, and unique_ptr needs the full type
// to delete it.
TcpStream::~TcpStream() = default;

// Zero means the peer ended its sending. An empty buffer also reads as zero, so callers must offer
// room for at least one byte.
asio::awaitable<Result<std::size_t>> TcpStream::read_some(std::span<char> buffer) {
  auto [ec, n] = co_await impl_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return fail(error_of(ec));
  co_return n;
}

// async_write repeats partial writes until all is sent or one fails. After a failure part of the
// data may already be out, and the caller is not told how much.
asio::awaitable<Status> TcpStream::write_all(std::string_view data) {
  auto [ec, n] = co_await asio::async_write(impl_->socket, asio::buffer(data.data(), data.size()), use_tuple);
  (void)n;
  if (ec) co_return fail(error_of(ec));
  co_return Status{};
}

// Ends only the sending half; reads go on, which lets a relay still collect the reply.
asio::awaitable<Status> TcpStream::shutdown_send() {
  boost::system::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return fail(error_of(ec));
  co_return Status{};
}

// Operations still waiting on the socket end with operation_aborted.
void TcpStream::close() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

int TcpStream::release_fd() {
  if (!impl_->socket.is_open()) return -1;
  boost::system::error_code ec;
  // Asio puts the descriptor in non-blocking mode for its asynchronous operations; this is undone
  // while the socket still holds it.
  impl_->socket.non_blocking(false, ec);
  int fd = impl_->socket.release(ec);
  return ec ? -1 : fd;
}

std::unique_ptr<TcpStream> make_tcp_stream(tcp::socket socket) {
  return std::make_unique<TcpStream>(std::make_unique<TcpStream::Impl>(std::move(socket)));
}

namespace {

using Lookup = Result<tcp::resolver::results_type>;

// Host and result slot are held by value because this task can outlive the connect that started
// it.
asio::awaitable<void> look_up(std::string host, std::uint16_t port, std::shared_ptr<std::optional<Lookup>> out) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (ec) {
    QLOG_DEBUG("quorl_core::net", "имя {} не разрешилось: {}", host, ec.message());
    out->emplace(fail(error_of(ec)));
  } else {
    out->emplace(std::move(results));
  }
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

asio::awaitable<Result<std::unique_ptr<TcpStream>>> open_tcp(std::string host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  // The system resolver cannot be interrupted, so the lookup is a task of its own: a
  // cancelled connect stops waiting for it, and its answer is dropped when it comes.
  auto found = std::make_shared<std::optional<Lookup>>();
  auto lookup = task::Task::spawn(ex, look_up(host, port, found), "resolve");
  co_await lookup.done();
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return fail("подключение отменено");
  if (!found->has_value()) co_return fail("имя не разрешилось");
  if (!**found) co_return fail((*found)->error());
  // Reported as it is when the resolver gives an empty list; otherwise each failed address
  // replaces it.
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : ***found) {
    // A fresh socket for each address: the failed one is closed on leaving the iteration.
    tcp::socket socket(ex);
    auto [ec] = co_await socket.async_connect(entry.endpoint(), use_tuple);
    // Comes before the error check, or a cancelled connect would count as a failed address and the
    // loop would try the next.
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return fail("подключение отменено");
    if (ec) {
      last = ec;
      continue;
    }
    boost::system::error_code nd;
    socket.set_option(tcp::no_delay(true), nd);
    if (nd) QLOG_WARN("quorl_core::net", "TCP no-delay не включился: {}", nd.message());
    co_return make_tcp_stream(std::move(socket));
  }
  QLOG_DEBUG("quorl_core::net", "{}:{}: подключение не удалось: {}", host, port, last.message());
  co_return fail(error_of(last));
}

}  // namespace

asio::awaitable<std::optional<Result<std::unique_ptr<TcpStream>>>> connect_tcp(std::string host, std::uint16_t port,
                                                                              std::chrono::milliseconds limit) {
  auto connecting = task::with_deadline(open_tcp(std::move(host), port), limit);
  co_return co_await std::move(connecting);
}

}  // namespace quorl::net
