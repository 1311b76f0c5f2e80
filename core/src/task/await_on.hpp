#pragma once
// Moving work onto another strand and waiting for it: the relay under task::on() and the
// task primitives (Task::done, the stop signal, time limits). Outside core/src/task, use
// task::on().
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace quorl::task {

namespace detail {

// Runs `op` on `strand` and waits for it; cancelling the waiting coroutine reaches `op` on
// its strand. Every move of work onto another strand goes through here rather than through
// co_spawn's own cancellation forwarding, which hands the other strand a pointer into the
// waiter's slot: when `op` ends first the waiter moves on and frees what the pointer names
// before the strand gets to it. The relay here lives as long as anything posted to it.
// `strand` may also be a loop that runs on one thread: it runs one thing at a time too.
boost::asio::awaitable<void> await_on(boost::asio::any_io_executor strand, boost::asio::awaitable<void> op);

}  // namespace detail

}  // namespace quorl::task
