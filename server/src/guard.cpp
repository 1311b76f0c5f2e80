#include "guard.hpp"

#include <algorithm>

#include "crypto/compare.hpp"
#include "crypto/totp.hpp"
#include "util/log.hpp"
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
// Addresses tried with a wrong word, held at once (the oldest go first).
constexpr std::size_t kMaxSources = 65536;
constexpr std::string_view kWrongWord = "Неверное слово";
constexpr std::string_view kClosed = "Регистрация закрыта";
// A remembered time step older than this many steps can no longer be matched by any code
// (codes are judged within one step of the time their request came), so it is let go.
constexpr std::uint64_t kKeepSteps = 10;
constexpr auto kTarget = "quorl_server";

}  // namespace

std::chrono::seconds Guard::Table::lock_length(std::uint32_t misses) const {
  const auto doublings = std::min(misses - (free_misses_ + 1), kMaxDoublings);
  return std::min(std::chrono::seconds(kFirstLock.count() << doublings), kLongestLock);
}

void Guard::Table::erase(std::unordered_map<std::string, Strike>::iterator it) {
  order_.erase(it->second.place);
  strikes_.erase(it);
}

void Guard::Table::forget_old(Clock::time_point now) {
  for (int i = 0; i < kSweepStep && !order_.empty(); ++i) {
    auto it = strikes_.find(order_.front());
    if (now - it->second.last_seen < kForgetAfter) break;
    erase(it);
  }
}

Guard::Table::Strike& Guard::Table::touch(std::string key, Clock::time_point now) {
  auto it = strikes_.find(key);
  if (it == strikes_.end()) {
    if (strikes_.size() >= max_keys_) erase(strikes_.find(order_.front()));
    order_.push_back(key);
    it = strikes_.emplace(std::move(key), Strike{}).first;
    it->second.place = std::prev(order_.end());
  } else {
    order_.splice(order_.end(), order_, it->second.place);
  }
  it->second.last_seen = now;
  return it->second;
}

std::optional<std::chrono::seconds> Guard::Table::miss(std::string key, Clock::time_point now) {
  forget_old(now);
  auto& strike = touch(std::move(key), now);
  if (strike.in_flight > 0) --strike.in_flight;
  if (strike.misses < UINT32_MAX) ++strike.misses;
  if (strike.misses <= free_misses_) return std::nullopt;
  const auto length = lock_length(strike.misses);
  // Misses of attempts let in together end within one lock: only the first starts it.
  const bool started = !strike.locked_until || *strike.locked_until <= now;
  strike.locked_until = now + length;
  if (!started) return std::nullopt;
  return length;
}

std::optional<std::chrono::nanoseconds> Guard::Table::allow(std::string key, Clock::time_point now) {
  forget_old(now);
  auto it = strikes_.find(key);
  if (it != strikes_.end()) {
    const Strike& s = it->second;
    if (s.locked_until && *s.locked_until > now) return *s.locked_until - now;
    // Attempts under way could still lock the key: no more are let in beside them. The
    // wait named is the lock they would bring.
    const std::uint64_t counted = std::uint64_t{s.misses} + s.in_flight;
    if (s.in_flight > 0 && counted > free_misses_) {
      return lock_length(static_cast<std::uint32_t>(std::min<std::uint64_t>(counted, UINT32_MAX)));
    }
  }
  auto& strike = touch(std::move(key), now);
  if (strike.in_flight < UINT32_MAX) ++strike.in_flight;
  return std::nullopt;
}

void Guard::Table::pass(const std::string& key, Clock::time_point now) {
  forget_old(now);
  if (auto it = strikes_.find(key); it != strikes_.end()) erase(it);
}

void Guard::Table::drop(const std::string& key) {
  auto it = strikes_.find(key);
  if (it == strikes_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  // An entry that only held this attempt goes with it.
  if (it->second.in_flight == 0 && it->second.misses == 0) erase(it);
}

Guard::Guard(Now now, std::size_t max_names)
    : now_(std::move(now)),
      names_(std::max<std::size_t>(1, max_names), kFreeMisses),
      word_sources_(kMaxSources, kFreeWordMisses) {}

std::string Guard::key(std::string_view name) { return util::to_lower(util::trim(name)); }

void Guard::miss(std::string_view name) {
  auto k = key(name);
  std::optional<std::chrono::seconds> locked;
  std::shared_ptr<Watch> watch;
  {
    std::lock_guard lock(mutex_);
    locked = names_.miss(k, now_());
    watch = watch_;
  }
  if (locked && watch) watch->lock("имя «" + k + "»", *locked);
}

void Guard::report_to(std::shared_ptr<Watch> watch) {
  std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
}

std::optional<std::chrono::nanoseconds> Guard::allow(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  return names_.allow(std::move(k), now_());
}

void Guard::pass(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  names_.pass(k, now_());
}

void Guard::drop(std::string_view name) {
  auto k = key(name);
  std::lock_guard lock(mutex_);
  names_.drop(k);
}

std::size_t Guard::size() {
  std::lock_guard lock(mutex_);
  return names_.size();
}

void Guard::first_account(bool needs_word, std::optional<Secret> word) {
  std::lock_guard lock(mutex_);
  first_needs_word_ = needs_word;
  first_word_ = std::move(word);
}

Status Guard::admit_first(std::string_view peer, std::string_view word) {
  std::optional<Secret> expected;
  {
    std::lock_guard lock(mutex_);
    if (!first_needs_word_) return {};
    if (!first_word_ || first_word_->empty()) return fail(std::string(kClosed));
    expected = *first_word_;
  }
  return check_word(peer, word, expected->view());
}

Status Guard::check_word(std::string_view peer, std::string_view word, std::string_view expected) {
  const std::string source(peer);
  {
    std::lock_guard lock(mutex_);
    if (auto left = word_sources_.allow(source, now_())) return fail(engine::LoginGuard::lock_text(*left));
  }
  // Compared outside the lock, over the whole length, the length first.
  const bool good = crypto::equal_constant_time(util::trim(word), expected);
  std::optional<std::chrono::seconds> locked;
  std::shared_ptr<Watch> watch;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    if (good) {
      word_sources_.pass(source, now);
      return {};
    }
    locked = word_sources_.miss(source, now);
    watch = watch_;
  }
  if (locked && watch) {
    watch->lock("адрес " + (source.empty() ? std::string("петли") : source) + " (слово регистрации)", *locked);
  }
  return fail(Error(std::string(kWrongWord), Errc::WrongSecret));
}

void Guard::share_hashing(std::shared_ptr<Shares> shares) {
  std::lock_guard lock(mutex_);
  hashing_ = std::move(shares);
}

std::shared_ptr<void> Guard::hashing_turn(std::string_view peer) {
  std::shared_ptr<Shares> shares;
  {
    std::lock_guard lock(mutex_);
    shares = hashing_;
  }
  if (!shares) return engine::LoginGuard::hashing_turn(peer);
  return std::shared_ptr<Shares::Turn>(shares->take_turn(std::string(peer)));
}

void Guard::keep_steps(StepKeeper keep) {
  std::lock_guard lock(mutex_);
  keep_steps_ = std::move(keep);
}

bool Guard::spend_code(std::string_view account, std::uint64_t step) {
  const auto current = crypto::totp::step_at(std::chrono::system_clock::now());
  std::string key(account);
  StepKeeper keep;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(steps_, [&](const auto& entry) { return entry.second + kKeepSteps < current; });
    auto it = steps_.find(key);
    if (it != steps_.end() && step <= it->second) return false;
    if (!keep_steps_) {
      steps_.insert_or_assign(std::move(key), step);
      return true;
    }
    keep = keep_steps_;
  }
  // The keeper's single check-and-keep picks the one winner among sign-ins racing with a
  // code; the guard's lock is not held over its write, so other names are not kept waiting.
  auto kept = keep(account, step);
  if (!kept) {
    QLOG_WARN(kTarget, "не сохранить шаг кода: {}", kept.error().text());
    return false;
  }
  if (!*kept) return false;
  std::lock_guard lock(mutex_);
  auto [it, fresh] = steps_.try_emplace(std::move(key), step);
  if (!fresh) it->second = std::max(it->second, step);
  return true;
}

}  // namespace quorl::server
