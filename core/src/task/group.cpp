#include "task/group.hpp"

#include <algorithm>
#include <utility>

namespace quorl::task {

void Group::spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body, std::string name) {
  Task started = Task::spawn(executor, std::move(body), std::move(name));
  std::vector<Task> ended;
  {
    std::lock_guard lock(lock_);
    // Moved, never assigned over: assigning to a Task cancels the one it held.
    std::vector<Task> kept;
    kept.reserve(tasks_.size() + 1);
    for (auto& t : tasks_) (t.running() ? kept : ended).push_back(std::move(t));
    kept.push_back(std::move(started));
    tasks_ = std::move(kept);
  }
  // The ended handles go outside the lock; letting one go posts nothing.
}

void Group::cancel() {
  std::lock_guard lock(lock_);
  for (auto& t : tasks_) t.cancel();
}

std::size_t Group::running() const {
  std::lock_guard lock(lock_);
  return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.running(); }));
}

}  // namespace quorl::task
