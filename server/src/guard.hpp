#pragma once
// The failed-sign-in guard: counts misses per user name and, from the fifth on, locks the
// name for a time that doubles with every further miss, up to one hour. Memory only; one
// per running server, shared by the account routes and the engine's auth.login.
// Free of Asio and Beast so anything may link it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/channel.hpp"

namespace quorl::server {

class Guard final : public engine::LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  // The monotonic clock: time the machine spends asleep counts neither towards the end of
  // a lock nor towards the age of an entry. Tests hand in a clock of their own.
  using Now = std::function<Clock::time_point()>;

  explicit Guard(Now now = &Clock::now);

  std::optional<std::chrono::nanoseconds> allow(std::string_view name) override;
  void miss(std::string_view name) override;
  void pass(std::string_view name) override;

  // A name's key: trimmed of Unicode white space at both ends, then lower-cased by the
  // full Unicode mapping, so "Ann", " ANN " and "ann" share one entry.
  static std::string key(std::string_view name);

 private:
  struct Strike {
    std::uint32_t misses = 0;
    Clock::time_point last_miss;
    std::optional<Clock::time_point> locked_until;
  };

  Now now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Strike> strikes_;
};

}  // namespace quorl::server
