#pragma once
// The one way the system owns background work. A Task holds a coroutine that runs on a
// strand of its own; dropping the Task cancels it (terminal cancellation: its pending
// wait ends with operation_aborted) without waiting for it, so an io thread never blocks
// on a task's end. Whoever needs the end awaits done().
//
//   task::Task reader = task::Task::spawn(executor, read_loop(stream), "reader");
//   ...
//   reader.cancel();            // or just let the handle go
//   co_await reader.done();     // the body has returned
//
// A body that holds something (a terminal, a socket) lets go of it as it ends, so
// "stopping" a job is dropping its Task. An Event carries an end reported by a thread
// outside Asio (a libssh connection, a terminal's reader) into a task.
//
// Work that must run somewhere else and be waited for (on the strand that owns a stream,
// on a pool for blocking calls, on a loop of its own) goes there through on(), which
// hands back the work's value:
//
//   auto n = co_await task::on(stream_strand, read_more(buffer));   // resumes here
//
// co_await co_spawn(other, op, use_awaitable) is never used for this: it gives the other
// strand a pointer into the waiter's cancellation slot, so a cancellation that meets op's
// end touches memory the waiter has already let go. co_spawn outside core/src/task is
// left only where nobody waits and the completion handler itself says how the work ended
// (no cancellation slot is handed anywhere):
//   - each accepted connection of the core's server and of the local proxy, and the core's
//     accept loop (server.cpp, local_server.cpp): the handler logs an exception;
//   - the server operator log's minute flush (server.cpp): it runs as long as the server's
//     loop does, and the handler logs how it ended;
//   - a request of the engine's channel (channel.cpp): the handler answers the request,
//     with code "error" on an exception;
//   - a file of a transfer (transfer.cpp): started on the copy's own strand, the handler
//     counts it off there;
//   - the wait for a child process run to its end on a loop of the calling thread
//     (process.cpp): the handler keeps the outcome for the caller, which runs the loop.
// tests/floors/floors.txt lists the same set and the floors check fails on any other.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorl::task {

class Task {
 public:
  Task() = default;
  ~Task();
  Task(Task&& other) noexcept = default;
  // Cancels the task this one held before.
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Starts `body` on a new strand of `executor`. An exception that ends the body is
  // logged under `name` (a cancellation is a normal end and is not).
  static Task spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body,
                    std::string name = {});

  // Asks the body to stop. From any thread; returns at once; later calls and calls after
  // the end do nothing.
  void cancel();
  // Whether a body was started and has not ended.
  bool running() const;
  // Completes once the body has ended; at once when it has, or when there is none.
  // Cancelling the waiting coroutine ends only the wait.
  boost::asio::awaitable<void> done() const;

  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A one-shot signal: raised from any thread, awaited by tasks. Only the Event's owner
// keeps it alive; a raiser holds a weak reference, so raising after the owner (and the
// loop) went does nothing.
class Event {
 public:
  struct Impl;
  Event() = default;
  explicit Event(const boost::asio::any_io_executor& executor);
  ~Event();
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  // Completes once the event is raised (at once when it has been); a cancellation of the
  // waiting coroutine ends the wait.
  boost::asio::awaitable<void> wait() const;
  // Raises the event from any thread, also once its owner is gone (then nothing happens).
  class Raiser {
   public:
    Raiser() = default;
    void operator()() const;

   private:
    friend class Event;
    std::weak_ptr<Impl> impl_;
  };
  Raiser raiser() const;

 private:
  std::shared_ptr<Impl> impl_;
};

namespace detail {

template <class T>
boost::asio::awaitable<void> keep_into(boost::asio::awaitable<T> op, std::optional<T>* out) {
  out->emplace(co_await std::move(op));
}

}  // namespace detail

// Runs `op` on `executor` (on a new strand of it unless it is a strand already) and waits
// for it; the caller resumes on its own executor with op's value, or op's exception. A
// cancellation of the caller is passed to `op` on op's strand and the caller still waits
// for op to end, so op may use what the caller holds; nothing of the move outlives the
// wait. Costs a coroutine and a relay per call: a stream whose callers share its strand
// awaits its operations in place.
boost::asio::awaitable<void> on(boost::asio::any_io_executor executor, boost::asio::awaitable<void> op);

template <class T>
boost::asio::awaitable<T> on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> op) {
  // Written by op on its strand before op ends; read here after the wait.
  std::optional<T> out;
  auto moving = on(std::move(executor), detail::keep_into(std::move(op), &out));
  co_await std::move(moving);
  co_return std::move(*out);
}

}  // namespace quorl::task
