#pragma once
// How far a terminal's output has run ahead of the page that draws it. The socket's queue
// alone cannot tell: a browser engine takes every message off the socket at once and keeps
// what its page has not drawn yet in its own memory, so a flood never fills the socket and
// Ctrl+C waits behind all of it. A page that says what its terminal widget has drawn
// ("shell.ack") holds the terminal back while more than the high mark of its output is not
// drawn; the terminal goes on below the low mark. Until a page first says so, only the
// socket holds the terminal back, as for a page that never acknowledges anything.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/backlog.hpp"

namespace quorl::engine::terminals {

class Pace final : public util::Backlog {
 public:
  static constexpr std::uint64_t kHighMark = std::uint64_t{512} << 10;
  static constexpr std::uint64_t kLowMark = std::uint64_t{384} << 10;

  // `socket` is the page's socket queue; none: held back by acknowledgements alone.
  explicit Pace(std::shared_ptr<util::Backlog> socket);
  ~Pace() override;

  bool full() const override;
  void when_room(std::function<void()> resume) override;

  // Output handed to the page; from the terminal's thread.
  void sent(std::size_t bytes);
  // The page has drawn `bytes` more of the output; from any thread.
  void drawn(std::uint64_t bytes);

 private:
  bool held_locked() const;  // mu_ held
  void release(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<util::Backlog> socket_;
  mutable std::mutex mu_;  // guards everything below
  std::uint64_t sent_ = 0;
  std::uint64_t drawn_ = 0;  // never above sent_
  bool acknowledging_ = false;
  mutable bool held_ = false;  // between the marks: held since it passed the high one
  std::vector<std::function<void()>> waiters_;
};

}  // namespace quorl::engine::terminals
