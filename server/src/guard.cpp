#include "guard.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace quorl::server {
namespace {

constexpr std::uint32_t kFreeMisses = 4;
constexpr std::chrono::seconds kFirstLock{30};
constexpr std::chrono::seconds kLongestLock{3600};
constexpr std::uint32_t kMaxDoublings = 16;
constexpr std::chrono::seconds kForgetAfter{86400};

std::chrono::seconds lock_length(std::uint32_t misses) {
  const auto doublings = std::min(misses - (kFreeMisses + 1), kMaxDoublings);
  return std::min(std::chrono::seconds(kFirstLock.count() << doublings), kLongestLock);
}

}  // namespace

Guard::Guard(Now now) : now_(std::move(now)) {}

std::string Guard::key(std::string_view name) { return util::to_lower(util::trim(name)); }

void Guard::miss(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  const auto now = now_();
  auto& strike = strikes_[std::move(k)];
  if (strike.misses < UINT32_MAX) ++strike.misses;
  strike.last_miss = now;
  if (strike.misses > kFreeMisses) strike.locked_until = now + lock_length(strike.misses);
}

std::optional<std::chrono::nanoseconds> Guard::allow(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  const auto now = now_();
  std::erase_if(strikes_, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.last_miss) >= kForgetAfter;
  });
  auto it = strikes_.find(k);
  if (it == strikes_.end() || !it->second.locked_until || *it->second.locked_until <= now) return std::nullopt;
  return *it->second.locked_until - now;
}

void Guard::pass(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  strikes_.erase(k);
}

}  // namespace quorl::server
