#include "task/turn.hpp"

#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "task/await_on.hpp"

namespace quorl::task {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

// Everything here is touched on the strand only.
struct Turn::Impl {
  explicit Impl(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}

  // A run waiting in line; its timer's wait ends when the turn is handed to it (`given`)
  // or when its coroutine is cancelled.
  struct Waiter {
    explicit Waiter(const Strand& strand) : timer(strand, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool given = false;
  };

  Strand strand;
  bool busy = false;  // a run holds the turn
  std::deque<std::shared_ptr<Waiter>> line;
  bool follow_waiting = false;  // a follow() run is in the line and has not started

  // Passes the turn to the first in line, or frees it.
  void hand_on() {
    if (line.empty()) {
      busy = false;
      return;
    }
    auto next = std::move(line.front());
    line.pop_front();
    next->given = true;
    next->timer.cancel();
  }
};

namespace {

// Gives the turn back however the run ends, a cancellation or an exception included.
struct Holding {
  std::shared_ptr<Turn::Impl> impl;
  ~Holding() { impl->hand_on(); }
};

// Waits for the turn; false when the wait was cancelled before the turn came.
asio::awaitable<bool> wait_turn(const std::shared_ptr<Turn::Impl>& impl) {
  if (!impl->busy) {
    impl->busy = true;
    co_return true;
  }
  auto waiter = std::make_shared<Turn::Impl::Waiter>(impl->strand);
  impl->line.push_back(waiter);
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The flag decides, not the wait's code: a hand-over and a cancellation may both have
  // come before this coroutine went on, and a turn given must be passed on.
  if (waiter->given) co_return true;
  std::erase(impl->line, waiter);
  co_return false;
}

asio::awaitable<void> run_in_turn(std::shared_ptr<Turn::Impl> impl, Turn::Job job) {
  if (!co_await wait_turn(impl)) co_return;
  Holding holding{impl};
  co_await job();
}

asio::awaitable<void> follow_in_turn(std::shared_ptr<Turn::Impl> impl, Turn::Job job) {
  if (impl->follow_waiting) co_return;  // merged into the run that waits already
  impl->follow_waiting = true;
  const bool mine = co_await wait_turn(impl);
  impl->follow_waiting = false;
  if (!mine) co_return;
  Holding holding{impl};
  co_await job();
}

asio::awaitable<void> follow_body(std::shared_ptr<Turn::Impl> impl, Turn::Job job) {
  auto strand = impl->strand;
  co_await detail::await_on(strand, follow_in_turn(std::move(impl), std::move(job)));
}

}  // namespace

Turn::Turn(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

asio::awaitable<void> Turn::take(Job job) const {
  co_await detail::await_on(impl_->strand, run_in_turn(impl_, std::move(job)));
}

void Turn::follow(Group& group, Job job, std::string name) const {
  group.spawn(impl_->strand.get_inner_executor(), follow_body(impl_, std::move(job)), std::move(name));
}

}  // namespace quorl::task
