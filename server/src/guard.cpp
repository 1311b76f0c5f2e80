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
// Old entries looked at per call: the sweep never stalls a sign-in, and the table still
// sheds old names faster than calls can add them.
constexpr int kSweepStep = 4;

std::chrono::seconds lock_length(std::uint32_t misses) {
  const auto doublings = std::min(misses - (kFreeMisses + 1), kMaxDoublings);
  return std::min(std::chrono::seconds(kFirstLock.count() << doublings), kLongestLock);
}

}  // namespace

Guard::Guard(Now now, std::size_t max_names) : now_(std::move(now)), max_names_(std::max<std::size_t>(1, max_names)) {}

std::string Guard::key(std::string_view name) { return util::to_lower(util::trim(name)); }

void Guard::erase(std::unordered_map<std::string, Strike>::iterator it) {
  order_.erase(it->second.place);
  strikes_.erase(it);
}

void Guard::forget_old(Clock::time_point now) {
  for (int i = 0; i < kSweepStep && !order_.empty(); ++i) {
    auto it = strikes_.find(order_.front());
    if (now - it->second.last_seen < kForgetAfter) break;
    erase(it);
  }
}

Guard::Strike& Guard::touch(std::string key, Clock::time_point now) {
  auto it = strikes_.find(key);
  if (it == strikes_.end()) {
    if (strikes_.size() >= max_names_) erase(strikes_.find(order_.front()));
    order_.push_back(key);
    it = strikes_.emplace(std::move(key), Strike{}).first;
    it->second.place = std::prev(order_.end());
  } else {
    order_.splice(order_.end(), order_, it->second.place);
  }
  it->second.last_seen = now;
  return it->second;
}

void Guard::miss(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  const auto now = now_();
  forget_old(now);
  auto& strike = touch(std::move(k), now);
  if (strike.in_flight > 0) --strike.in_flight;
  if (strike.misses < UINT32_MAX) ++strike.misses;
  if (strike.misses > kFreeMisses) strike.locked_until = now + lock_length(strike.misses);
}

std::optional<std::chrono::nanoseconds> Guard::allow(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  const auto now = now_();
  forget_old(now);
  auto it = strikes_.find(k);
  if (it != strikes_.end()) {
    const Strike& s = it->second;
    if (s.locked_until && *s.locked_until > now) return *s.locked_until - now;
    // Attempts under way could still lock the name: no more are let in beside them. The
    // wait named is the lock they would bring.
    const std::uint64_t counted = std::uint64_t{s.misses} + s.in_flight;
    if (s.in_flight > 0 && counted > kFreeMisses) {
      return lock_length(static_cast<std::uint32_t>(std::min<std::uint64_t>(counted, UINT32_MAX)));
    }
  }
  auto& strike = touch(std::move(k), now);
  if (strike.in_flight < UINT32_MAX) ++strike.in_flight;
  return std::nullopt;
}

void Guard::pass(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  forget_old(now_());
  if (auto it = strikes_.find(k); it != strikes_.end()) erase(it);
}

void Guard::drop(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  auto it = strikes_.find(k);
  if (it == strikes_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  // An entry that only held this attempt goes with it.
  if (it->second.in_flight == 0 && it->second.misses == 0) erase(it);
}

std::size_t Guard::size() {
  std::lock_guard lock(mutex_);
  return strikes_.size();
}

}  // namespace quorl::server
