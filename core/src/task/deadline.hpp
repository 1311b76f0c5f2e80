#pragma once
// The one time limit: with_deadline(op, limit) runs `op` and a timer side by side on a
// strand. The first to finish wins; the other is cancelled (terminal cancellation) and
// waited for, so nothing of the call outlives it. An operation put under a limit must
// therefore end promptly once cancelled: Asio sockets and timers do; a blocking call
// elsewhere needs a way to be broken (an SSH handshake has its socket shut down) and a
// call that cannot be broken (the system resolver) runs as a Task of its own that the
// cancelled operation stops waiting for.
//
//   auto tcp = co_await task::with_deadline(net::connect_tcp(...), limits.connect);
//   if (!tcp) ...  // the limit passed first
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace quorl::task {

namespace detail {

// True when `op` ended within `limit`; an exception of `op` reaches the caller. A
// cancellation of the caller cancels both and reads as the limit passing.
boost::asio::awaitable<bool> finish_within(boost::asio::awaitable<void> op, std::chrono::milliseconds limit);

template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> op, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(op));
}

}  // namespace detail

// The operation's result, or none when the limit passed first (the operation was then
// cancelled and has ended; whatever it had opened is closed).
template <class T>
boost::asio::awaitable<std::optional<T>> with_deadline(boost::asio::awaitable<T> op, std::chrono::milliseconds limit) {
  auto out = std::make_shared<std::optional<T>>();
  auto racing = detail::finish_within(detail::keep_result(std::move(op), out), limit);
  const bool in_time = co_await std::move(racing);
  if (!in_time || !out->has_value()) co_return std::nullopt;
  co_return std::move(*out);
}

// The same for an operation without a result: true when it ended within the limit.
inline boost::asio::awaitable<bool> with_deadline(boost::asio::awaitable<void> op, std::chrono::milliseconds limit) {
  return detail::finish_within(std::move(op), limit);
}

}  // namespace quorl::task
