#pragma once
// The one time limit of the proxy code (included by its .cpp files only: it pulls in Asio).
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorl::proxy::detail {

template <class T>
boost::asio::awaitable<std::optional<T>> race_on_strand(std::chrono::milliseconds limit,
                                                        boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  auto strand = co_await asio::this_coro::executor;
  struct Race {
    explicit Race(asio::any_io_executor ex) : timer(ex) {}
    asio::steady_timer timer;
    asio::cancellation_signal cancel;
    std::optional<T> result;
    bool done = false;
  };
  auto race = std::make_shared<Race>(strand);
  race->timer.expires_after(limit);
  // Everything below and the completion run on one strand, so `done` needs no lock and the
  // completion can only cancel a wait that is already pending (or make it unnecessary).
  asio::co_spawn(strand, std::move(op),
                 asio::bind_cancellation_slot(race->cancel.slot(), [race](std::exception_ptr e, T value) {
                   race->done = true;
                   if (!e) race->result = std::move(value);
                   race->timer.cancel();
                 }));
  if (!race->done) co_await race->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (race->done) co_return std::move(race->result);
  // Too late: the operation is told to stop and winds down by itself. Its result, and
  // whatever it still holds (sockets, streams), is dropped when it ends; a name lookup,
  // which cannot be interrupted, finishes in the background first.
  race->cancel.emit(asio::cancellation_type::terminal);
  co_return std::nullopt;
}

// Runs `op` for at most `limit`: its result, or nothing when the limit passed first. The
// operation must own everything it touches (take streams by value and hand them back in
// its result), because it may go on for a moment after this returns.
template <class T>
boost::asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), race_on_strand<T>(limit, std::move(op)),
                                    asio::use_awaitable);
}

}  // namespace quorl::proxy::detail
