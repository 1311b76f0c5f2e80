#pragma once
// The failed-sign-in guard: counts misses per user name and, from the fifth on, locks the
// name for a time that doubles with every further miss, up to one hour. Attempts still
// being checked count too, so five may run at once and no more. Memory only and bounded:
// at most kMaxNames names, the least recently tried going first; entries a day old are
// forgotten a few at a time as calls come. One per running server, shared by the account
// routes and the engine's auth.login. Free of Asio and Beast so anything may link it.
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <list>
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

  // Spraying names can't grow the table past this; each miss costs the sprayer a password
  // hash, so pushing a locked name out takes hours of the server's hashing.
  static constexpr std::size_t kMaxNames = 65536;

  explicit Guard(Now now = &Clock::now, std::size_t max_names = kMaxNames);

  std::optional<std::chrono::nanoseconds> allow(std::string_view name) override;
  void miss(std::string_view name) override;
  void pass(std::string_view name) override;
  void drop(std::string_view name) override;

  // Names held now (for tests of the bound).
  std::size_t size();

  // A name's key: trimmed of Unicode white space at both ends, then lower-cased by the
  // full Unicode mapping, so "Ann", " ANN " and "ann" share one entry.
  static std::string key(std::string_view name);

 private:
  struct Strike {
    std::uint32_t misses = 0;
    std::uint32_t in_flight = 0;
    Clock::time_point last_seen;
    std::optional<Clock::time_point> locked_until;
    std::list<std::string>::iterator place;  // in order_
  };

  // The name's entry, made (and the table kept in bound) when missing, moved to the back
  // of the order; under the mutex.
  Strike& touch(std::string key, Clock::time_point now);
  void forget_old(Clock::time_point now);
  void erase(std::unordered_map<std::string, Strike>::iterator it);

  Now now_;
  std::size_t max_names_;
  std::mutex mutex_;
  std::unordered_map<std::string, Strike> strikes_;
  // Keys by the time they were last tried, oldest first: the old ones are swept from the
  // front, and a full table lets go of its front.
  std::list<std::string> order_;
};

}  // namespace quorl::server
