#pragma once
// A sequence of runs that must not overlap (a profile's syncs): each run takes one turn,
// in the order the runs came, and the next starts only once the one before has ended. A
// run that nobody waits for (the background sync after a change) is asked for with
// follow(): while one such run still waits for its turn, later asks merge into it, so a
// burst of changes during a run makes one run after it, not one per change.
//
//   task::Turn turn(executor);
//   co_await turn.take([&]() -> asio::awaitable<void> { result = co_await sync(); });
//   turn.follow(group, [] { return sync(); }, "automatic sync");   // returns at once
//
// The runs go on the turn's own strand, reached through the task relay; copies of a Turn
// share one line.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "task/group.hpp"

namespace quorl::task {

class Turn {
 public:
  using Job = std::function<boost::asio::awaitable<void>()>;

  explicit Turn(const boost::asio::any_io_executor& executor);

  // Runs `job` once every run that came before it has ended, and completes when it has.
  // Cancelling the waiting coroutine takes the run out of the line, or cancels it when it
  // runs; either way the turn passes on. An exception of `job` reaches the caller.
  boost::asio::awaitable<void> take(Job job) const;

  // Asks for a run of `job` that nobody waits for, owned as a task of `group` (dropping
  // the group cancels it). When an earlier follow still waits for its turn, this one
  // merges into it and `job` is dropped unrun. From any thread; returns at once.
  void follow(Group& group, Job job, std::string name) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorl::task
