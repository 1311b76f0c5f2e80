#pragma once
// task::on() onto a loop that runs on one thread (an io_context run by one thread), which
// runs one thing at a time by itself: no strand comes between, so the caller holds nothing
// that belongs to the loop's context, which may go first (a server's per-socket homes go
// before the pool its requests wait on). Safe under cancellation as on() is.
//
//   co_await task::on_loop(home, serve(std::move(socket)));
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorl::task {

boost::asio::awaitable<void> on_loop(boost::asio::any_io_executor loop, boost::asio::awaitable<void> op);

}  // namespace quorl::task
