/*
 * Keeps the first reason a stop is raised with and gives it to the watchers still held; under the
 * mutex a new watcher is either queued for raise or finds the reason already set.
 */
#include "task/stop.hpp"

#include <utility>

namespace quorl::task {

void Stop::raise(Error why) {
  std::vector<std::weak_ptr<OnRaise>> watching;
  {
    std::lock_guard lock(mu_);
    if (why_) return;
    why_ = why;
    raised_.store(true, std::memory_order_relaxed);
    watching.swap(watching_);
  }
  // Outside the lock: a watcher may look at the stop again.
  for (auto& w : watching)
    if (auto on_raise = w.lock()) (*on_raise)(why);
}

std::shared_ptr<void> Stop::watch(OnRaise on_raise) {
  auto kept = std::make_shared<OnRaise>(std::move(on_raise));
  std::optional<Error> already;
  {
    std::lock_guard lock(mu_);
    if (why_) {
      already = why_;
    } else {
      // Dropped handles leave expired entries behind; clearing them here keeps a long-lived stop
      // from collecting them.
      std::erase_if(watching_, [](const auto& w) { return w.expired(); });
      watching_.push_back(kept);
    }
  }
  if (already) (*kept)(*already);
  return kept;
}

}  // namespace quorl::task
