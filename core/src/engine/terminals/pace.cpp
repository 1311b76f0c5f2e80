#include "engine/terminals/pace.hpp"

#include <utility>

namespace quorl::engine::terminals {

Pace::Pace(std::shared_ptr<util::Backlog> socket) : socket_(std::move(socket)) {}

Pace::~Pace() {
  // A producer still waiting is told to go on: it finds its terminal ending.
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(waiters_);
  }
  for (auto& resume : waiting) resume();
}

bool Pace::held_locked() const {
  if (!acknowledging_) return false;
  const std::uint64_t ahead = sent_ - drawn_;
  if (held_ && ahead < kLowMark) held_ = false;
  if (!held_ && ahead > kHighMark) held_ = true;
  return held_;
}

bool Pace::full() const {
  if (socket_ && socket_->full()) return true;
  std::lock_guard lock(mu_);
  return held_locked();
}

void Pace::when_room(std::function<void()> resume) {
  // The socket's own wait first; the producer asks again when it goes on.
  if (socket_ && socket_->full()) {
    socket_->when_room(std::move(resume));
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (held_locked()) {
      waiters_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

void Pace::sent(std::size_t bytes) {
  std::lock_guard lock(mu_);
  sent_ += bytes;
}

void Pace::drawn(std::uint64_t bytes) {
  std::unique_lock lock(mu_);
  acknowledging_ = true;
  // A page that says it drew more than it got banks nothing for later.
  drawn_ = bytes < sent_ - drawn_ ? drawn_ + bytes : sent_;
  if (!held_locked()) release(lock);
}

void Pace::release(std::unique_lock<std::mutex>& lock) {
  if (waiters_.empty()) return;
  std::vector<std::function<void()>> waiting;
  waiting.swap(waiters_);
  lock.unlock();
  for (auto& resume : waiting) resume();
}

}  // namespace quorl::engine::terminals
