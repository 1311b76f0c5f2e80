#pragma once
// Tasks owned together that each end on their own: the bridges a publication opens, the
// background syncs after host changes. Dropping the Group cancels those still running the
// way dropping a Task does; the ended ones are let go as new ones come, so a group that
// lives as long as the process holds only the work that still runs.
//
//   task::Group bridges;
//   bridges.spawn(executor, bridge(word), "bridge");   // runs until it ends or the group goes
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "task/task.hpp"

namespace quorl::task {

class Group {
 public:
  Group() = default;
  ~Group() = default;  // each Task it holds cancels its body
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Starts `body` as a Task of the group (Task::spawn). From any thread.
  void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body,
             std::string name = {});
  // Asks every running body to stop; the group takes new tasks afterwards as before.
  void cancel();
  // How many bodies have not ended yet.
  std::size_t running() const;

 private:
  mutable std::mutex lock_;
  std::vector<Task> tasks_;
};

}  // namespace quorl::task
