#pragma once
// A way to end a job early from any thread, with the reason it ends. Work that runs in
// steps (a copy on this machine) looks at raised() between them; work that waits for
// something from outside (a server's reply) watches the stop, so that the wait ends at
// once when it is raised rather than when the other side answers.
//
//   auto stop = std::make_shared<task::Stop>();
//   auto watching = stop->watch([&](const Error& why) { end_the_wait(why); });
//   stop->raise(Error("cancelled"));   // from any thread: the watcher runs now
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/error.hpp"

namespace quorl::task {

class Stop {
 public:
  Stop() = default;
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Only the first call counts; it runs the watchers on the calling thread.
  void raise(Error why);
  bool raised() const { return raised_.load(std::memory_order_relaxed); }

  // Calls `on_raise` once with the reason the stop is raised with: at once, on this
  // thread, when it has been already. Only while the returned handle is kept: letting it
  // go ends the watch.
  using OnRaise = std::function<void(const Error&)>;
  [[nodiscard]] std::shared_ptr<void> watch(OnRaise on_raise);

 private:
  std::atomic<bool> raised_{false};
  mutable std::mutex mu_;
  std::optional<Error> why_;
  std::vector<std::weak_ptr<OnRaise>> watching_;
};

}  // namespace quorl::task
