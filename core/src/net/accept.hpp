#pragma once
// Taking connections on a listener for as long as it should run. An accept error that
// concerns only the connection being accepted, or a passing shortage of descriptors or
// memory, is waited out and the listener goes on: a listener that gave up at the first
// "too many open files" would refuse every later client, also once descriptors are free
// again. Any other error ends it.
//
//   auto end = co_await net::accept_connections(acceptor, pool, take, "порт 8080");
//   if (end) ...  // the listener failed for good; nothing when the task was cancelled
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorl::net {

// How long a listener waits after a passing accept error before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// True for an accept error after which the listener may go on.
bool accept_error_passes(const boost::system::error_code& ec);

// Accepts on `acceptor`, each new socket on `sockets`, and hands every connection to
// `take`, until the awaiting coroutine is cancelled (the result is then nothing) or the
// listener fails for good (the result is that error). A passing error is logged as a
// warning, "{label}: подключение не принято: {error}", and waited out for kAcceptPause.
// The acceptor is left open for the caller to close.
boost::asio::awaitable<std::optional<boost::system::error_code>> accept_connections(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor sockets,
    std::function<void(boost::asio::ip::tcp::socket)> take, std::string label);

}  // namespace quorl::net
