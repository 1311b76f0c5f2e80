/*
 * Runs an accept loop as a coroutine: each round makes a socket, waits for a connection and either
 * hands it on, pauses after a passing error or ends. Errors arrive in local codes instead of
 * exceptions, and cancellation is checked after each wait, so both ways of ending are ordinary
 * return values. The acceptor is held by reference and must outlive the coroutine.
 */
#include "net/accept.hpp"

#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/log.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
constexpr const char* kLog = "quorl_core::net";
}  // namespace

bool accept_error_passes(const boost::system::error_code& ec) {
  namespace e = asio::error;
  // Groups faults of a single connection with shortages and interruptions; a code not named here
  // ends the listener.
  return ec == e::connection_aborted || ec == e::connection_reset || ec == e::no_descriptors ||
         ec == e::no_buffer_space || ec == e::no_memory || ec == e::try_again || ec == e::interrupted ||
         ec == boost::system::errc::too_many_files_open_in_system || ec == boost::system::errc::protocol_error;
}

asio::awaitable<std::optional<boost::system::error_code>> accept_connections(tcp::acceptor& acceptor,
                                                                               asio::any_io_executor sockets,
                                                                               std::function<void(tcp::socket)> take,
                                                                               std::string label) {
  // Awaitables are named before they are awaited: g++ 12 mishandles temporaries there.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Throwing on cancellation was turned off above; otherwise the next await after a cancel would
  // throw instead of letting the loop return nothing.
  for (;;) {
    tcp::socket socket(sockets);
    boost::system::error_code ec;
    auto accepting = acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(accepting);
    auto state = co_await asio::this_coro::cancellation_state;
    // Tested before success, so a connection accepted just as the cancel arrives is closed with
    // its socket and not handed on. Cancelling the acceptor's operations ends the loop the same
    // way.
    if (state.cancelled() != asio::cancellation_type::none || ec == asio::error::operation_aborted)
      co_return std::nullopt;
    if (!ec) {
      // Runs inside the loop, so the next accept waits until it returns.
      take(std::move(socket));
      continue;
    }
    if (!accept_error_passes(ec)) co_return ec;
    QLOG_WARN(kLog, "{}: подключение не принято: {}", label, ec.message());
    // Without a pause, a lasting descriptor shortage would make accept fail again at once and
    // spin; 100 ms allows about ten tries a second.
    asio::steady_timer pause(sockets, kAcceptPause);
    boost::system::error_code pec;
    auto pausing = pause.async_wait(asio::redirect_error(asio::use_awaitable, pec));
    co_await std::move(pausing);
    state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  }
}

}  // namespace quorl::net
