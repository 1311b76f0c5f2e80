#pragma once
// The failed-sign-in guard: counts misses per user name and, from the fifth on, locks the
// name for a time that doubles with every further miss, up to one hour. Attempts still
// being checked count too, so five may run at once and no more. Memory only and bounded:
// at most kMaxNames names, the least recently tried going first; entries a day old are
// forgotten a few at a time as calls come. One per running server, shared by the account
// routes and the engine's auth.login. Free of Asio and Beast so anything may link it.
//
// It also keeps the two other things a guessing outsider must not get round:
//   - wrong registration words (the registration route and the first account of
//     auth.bootstrap), counted per remote address as wrong passwords are per name, so a
//     word cannot be guessed by volume from one address. There is no lock over all
//     addresses: it would let anyone who knows the server's address keep the right word
//     out, and so a fresh server from ever getting its first account;
//   - the last accepted time step of each account's one-time code, so a code signs in once.
//     The steps are kept where the server's accounts are (keep_steps), so a restart does
//     not forget them; memory holds them as well, so a replay is refused without a write.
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
#include "shares.hpp"
#include "watch.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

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
  // Wrong words one address may give before it is locked.
  static constexpr std::uint32_t kFreeWordMisses = 4;

  explicit Guard(Now now = &Clock::now, std::size_t max_names = kMaxNames);

  std::optional<std::chrono::nanoseconds> allow(std::string_view name) override;
  void miss(std::string_view name) override;
  void pass(std::string_view name) override;
  void drop(std::string_view name) override;

  // The first account over /rpc: `needs_word` on a core without a token; `word` is the
  // registration word (none: no first account is made by a caller who must give one).
  // Set once before the server serves.
  void first_account(bool needs_word, std::optional<Secret> word);
  Status admit_first(std::string_view peer, std::string_view word) override;

  // A registration word given from `peer`, checked against `expected` (trimmed of white
  // space at both ends, compared over its whole length): success, or the refusal's text
  // ("Слишком много попыток, ещё {} с" while the address is locked,
  // "Неверное слово" for a wrong one, which is counted).
  Status check_word(std::string_view peer, std::string_view word, std::string_view expected);

  // Where the accepted steps are kept: `keep(account, step)` takes the step when it is
  // later than every one taken for the account before, checking and keeping at once, and
  // says whether it did. With it set that answer decides (a keeper that fails accepts no
  // code); without one (a server over no store) the steps live in memory only. Set once
  // before the server serves.
  using StepKeeper = std::function<Result<bool>(std::string_view account, std::uint64_t step)>;
  void keep_steps(StepKeeper keep);
  bool spend_code(std::string_view account, std::uint64_t step) override;

  // The server's hashing queue, which auth.login and auth.bootstrap take their turns from
  // as the account routes do. Set once before the server serves.
  void share_hashing(std::shared_ptr<Shares> shares);
  std::shared_ptr<void> hashing_turn(std::string_view peer) override;

  // Where the locks are reported as they start (watch.hpp). Set once before the server
  // serves; none reports nothing.
  void report_to(std::shared_ptr<Watch> watch);

  // Names held now (for tests of the bound).
  std::size_t size();

  // A name's key: trimmed of Unicode white space at both ends, then lower-cased by the
  // full Unicode mapping, so "Ann", " ANN " and "ann" share one entry.
  static std::string key(std::string_view name);

 private:
  // One table of misses by key, with its locks.
  class Table {
   public:
    Table(std::size_t max_keys, std::uint32_t free_misses) : max_keys_(max_keys), free_misses_(free_misses) {}
    std::optional<std::chrono::nanoseconds> allow(std::string key, Clock::time_point now);
    // The length of the lock this miss starts, if it starts one.
    std::optional<std::chrono::seconds> miss(std::string key, Clock::time_point now);
    void pass(const std::string& key, Clock::time_point now);
    void drop(const std::string& key);
    std::size_t size() const { return strikes_.size(); }

   private:
    struct Strike {
      std::uint32_t misses = 0;
      std::uint32_t in_flight = 0;
      Clock::time_point last_seen;
      std::optional<Clock::time_point> locked_until;
      std::list<std::string>::iterator place;  // in order_
    };
    // The key's entry, made (and the table kept in bound) when missing, moved to the back
    // of the order.
    Strike& touch(std::string key, Clock::time_point now);
    void forget_old(Clock::time_point now);
    void erase(std::unordered_map<std::string, Strike>::iterator it);
    std::chrono::seconds lock_length(std::uint32_t misses) const;

    std::size_t max_keys_;
    std::uint32_t free_misses_;
    std::unordered_map<std::string, Strike> strikes_;
    // Keys by the time they were last tried, oldest first: the old ones are swept from the
    // front, and a full table lets go of its front.
    std::list<std::string> order_;
  };

  Now now_;
  std::mutex mutex_;  // guards everything below
  Table names_;
  Table word_sources_;
  std::shared_ptr<Watch> watch_;
  bool first_needs_word_ = false;
  std::optional<Secret> first_word_;
  std::shared_ptr<Shares> hashing_;
  StepKeeper keep_steps_;
  // The last accepted time step per account seen by this process: all there is without a
  // keeper, and with one a step at or below it is refused without asking.
  std::unordered_map<std::string, std::uint64_t> steps_;
};

}  // namespace quorl::server
