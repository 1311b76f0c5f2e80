/*
 * Races an operation against a timer and reports which ended first. finish_within sends race_into
 * to a new strand through await_on, race waits there for both as one parallel group, and the
 * verdict travels back through a shared flag.
 */
#include "task/deadline.hpp"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "task/await_on.hpp"

namespace quorl::task::detail {

namespace asio = boost::asio;

namespace {

// Runs on one strand: the group's cancellation of the loser and both completions are
// serialised with it.
asio::awaitable<bool> race(asio::awaitable<void> op, std::chrono::milliseconds limit) {
  auto strand = co_await asio::this_coro::executor;
  asio::steady_timer timer(strand, limit);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(op), asio::deferred),
                                                       timer.async_wait(asio::deferred));
  // wait_for_one decides only when the loser is cancelled; the wait itself completes after both
  // have ended.
  auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, op_error, timer_error] = co_await std::move(waiting);
  (void)timer_error;
  // order lists indices by completion. With a 20 ms limit and an operation needing 50 ms it is {1,
  // 0}: the answer is false, and the error of the cancelled operation is dropped.
  if (order[0] != 0) co_return false;
  if (op_error) std::rethrow_exception(op_error);
  co_return true;
}

asio::awaitable<void> race_into(asio::awaitable<void> op, std::chrono::milliseconds limit, std::shared_ptr<bool> in_time) {
  *in_time = co_await race(std::move(op), limit);
}

}  // namespace

asio::awaitable<bool> finish_within(asio::awaitable<void> op, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto in_time = std::make_shared<bool>(false);
  co_await await_on(asio::make_strand(executor), race_into(std::move(op), limit, in_time));
  co_return *in_time;
}

}  // namespace quorl::task::detail
