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
// Outside this folder nothing calls co_spawn but the few starts that no cancellation can
// reach through, each listed with its reason in tests/floors/floors.txt and checked there:
// a request's call whose handler answers it (engine/channel.cpp), an accepted connection
// or accept loop whose handler logs its end (server/server.cpp, proxies/local_server.cpp),
// a transfer's file copy counted until the plan sees none running (files/transfer.cpp),
// a child's wait on a private loop its thread runs out (process/process.cpp), and the
// bridge's pumps, awaited behind an empty cancellation slot (net/socket_bridge.cpp).
#include <memory>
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

}  // namespace quorl::task
