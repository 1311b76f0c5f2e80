/*
 * Runs coroutines on strands and lets other coroutines wait for or cancel them. The waits on
 * another strand go through await_on, which carries a cancellation across by posting it. A Task
 * and its body's completion handler share one State, while an Event's raisers hold its Impl
 * weakly. Both turn an end into a wake-up by cancelling timers that would otherwise never expire,
 * and both check their flag on the strand before waiting, so an end that came earlier is not
 * missed.
 */
#include "task/task.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "task/await_on.hpp"
#include "task/on_loop.hpp"
#include "util/log.hpp"

namespace quorl::task {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

namespace {
constexpr std::string_view kTarget = "quorl_core::task";

// Only a system_error carrying operation_aborted counts; a body that turns its cancellation into
// another exception is logged as failed.
bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "неизвестное исключение";
  }
}
}  // namespace

// Everything but the two flags is touched on the strand only.
struct Task::State {
  State(Strand s, std::string n) : strand(std::move(s)), name(std::move(n)) {}
  Strand strand;
  std::string name;
  asio::cancellation_signal signal;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  std::atomic<bool> ended{false};
  std::atomic<bool> cancelled{false};

  // Runs on the strand as the body's completion handler. Cancelling the timers only queues the
  // waiters' resumption, so clearing the list here does not disturb them: each wait_for_end holds
  // its own timer.
  void finish(std::exception_ptr e) {
    if (e && !is_cancellation(e)) QLOG_WARN(kTarget, "задача {} упала: {}", name, what_of(e));
    ended = true;
    for (auto& waiter : waiters) waiter->cancel();
    waiters.clear();
  }
};

namespace {

// On the strand nothing can run between the check of ended and the push, so finish either is seen
// here or finds the timer in the list. The erase matters when the wait was cancelled before the
// body ended; after finish it finds nothing.
asio::awaitable<void> wait_for_end(std::shared_ptr<Task::State> state) {
  if (state->ended) co_return;
  auto waiter = std::make_shared<asio::steady_timer>(state->strand, asio::steady_timer::time_point::max());
  state->waiters.push_back(waiter);
  co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
  std::erase(state->waiters, waiter);
}

}  // namespace

namespace detail {

asio::awaitable<void> await_on(asio::any_io_executor strand, asio::awaitable<void> op) {
  auto relay = std::make_shared<asio::cancellation_signal>();
  auto slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) {
    // The handler owns copies of the strand and the relay, so a post that arrives after op has
    // ended still emits on a live signal, which then reaches nobody.
    slot.assign([strand, relay](asio::cancellation_type type) {
      asio::post(strand, [relay, type] { relay->emit(type); });
    });
  }
  auto moved = asio::co_spawn(strand, std::move(op), asio::bind_cancellation_slot(relay->slot(), asio::use_awaitable));
  // The exception is held back so that the slot is cleared on the failing path too.
  std::exception_ptr failure;
  try {
    co_await std::move(moved);
  } catch (...) {
    failure = std::current_exception();
  }
  // The waiter's slot forgets the relay once the wait is over: a later cancellation of the
  // waiter belongs to whatever it awaits next.
  if (slot.is_connected()) slot.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

asio::awaitable<void> on(asio::any_io_executor executor, asio::awaitable<void> op) {
  // target matches this exact strand type only; an executor of another kind, even a different
  // strand type, gets a new strand around it.
  const Strand* strand = executor.target<Strand>();
  auto moving = detail::await_on(strand ? *strand : asio::make_strand(executor), std::move(op));
  co_await std::move(moving);
}

asio::awaitable<void> on_loop(asio::any_io_executor loop, asio::awaitable<void> op) {
  auto moving = detail::await_on(std::move(loop), std::move(op));
  co_await std::move(moving);
}

Task::~Task() { cancel(); }

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    cancel();
    // The move leaves the other handle empty, so its destructor cancels nothing.
    state_ = std::move(other.state_);
  }
  return *this;
}

Task Task::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body, std::string name) {
  // The completion handler shares the state, so the strand and the signal outlive a dropped handle
  // until the body has ended.
  auto state = std::make_shared<State>(asio::make_strand(executor), std::move(name));
  // The slot is filled here, before the handle exists, so every later emit finds it.
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr e) { state->finish(std::move(e)); }));
  return Task(std::move(state));
}

void Task::cancel() {
  // The exchange lets one of several simultaneous callers through, so the signal is posted at most
  // once.
  if (!state_ || state_->ended || state_->cancelled.exchange(true)) return;
  // The signal may only be emitted on the body's strand; the posted call keeps the state.
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool Task::running() const { return state_ && !state_->ended; }

asio::awaitable<void> Task::done() const {
  if (!state_ || state_->ended) co_return;
  // The wait gets its own reference to the state, so it can finish after the handle is gone.
  co_await detail::await_on(state_->strand, wait_for_end(state_));
}

// ---- Event -------------------------------------------------------------------------------

struct Event::Impl {
  explicit Impl(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), timer(strand, asio::steady_timer::time_point::max()) {}
  Strand strand;
  asio::steady_timer timer;  // its waits end when the event is raised
  bool raised = false;       // strand only
};

namespace {

// as_tuple turns the timer's abort into a returned value, so being raised ends the wait normally
// and not with an exception.
asio::awaitable<void> wait_raised(std::shared_ptr<Event::Impl> impl) {
  if (impl->raised) co_return;
  co_await impl->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Event::Event(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}
Event::~Event() = default;

asio::awaitable<void> Event::wait() const {
  co_await detail::await_on(impl_->strand, wait_raised(impl_));
}

Event::Raiser Event::raiser() const {
  Raiser r;
  r.impl_ = impl_;
  return r;
}

void Event::Raiser::operator()() const {
  auto impl = impl_.lock();
  if (!impl) return;
  // The posted call keeps the Impl alive until it has run. The flag serves waits that start later,
  // the timer's cancel those already pending; a second raise changes nothing.
  asio::post(impl->strand, [impl] {
    impl->raised = true;
    impl->timer.cancel();
  });
}

}  // namespace quorl::task
