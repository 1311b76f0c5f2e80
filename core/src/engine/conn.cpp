/*
 * Keeps a channel's user and profile behind two separate mutexes and hands both out as copies, so
 * later changes do not reach a caller's snapshot.
 */
#include "engine/conn.hpp"

#include <utility>

namespace quorl::engine {

namespace {
constexpr std::string_view kSignIn = "Нужно войти";
}  // namespace

std::shared_ptr<Conn> Conn::create(std::shared_ptr<Core> core, EventSink events,
                                   std::shared_ptr<util::Backlog> backlog, std::string peer) {
  return std::make_shared<Conn>(std::move(core), std::move(events), std::move(backlog), std::move(peer));
}

// user_ reads core_, not the moved-from argument, so core_ must stay declared before user_ in the
// class.
Conn::Conn(std::shared_ptr<Core> core, EventSink events, std::shared_ptr<util::Backlog> backlog, std::string peer)
    : core_(std::move(core)),
      events_(std::move(events)),
      backlog_(std::move(backlog)),
      peer_(std::move(peer)),
      user_(core_->local_user()) {}

Conn::~Conn() = default;

Result<User> Conn::require_user() const {
  std::lock_guard lock(user_lock_);
  if (!user_) return fail(std::string(kSignIn));
  return *user_;
}

Scope Conn::scope_for(const User& user) const { return Scope{user.id, profile()}; }

Result<Scope> Conn::scope() const {
  // The user's lock is already released here, so scope_for can take the profile's lock without
  // holding both.
  auto user = QTRY(require_user());
  return scope_for(user);
}

std::optional<User> Conn::user() const {
  std::lock_guard lock(user_lock_);
  return user_;
}

void Conn::set_user(User user) {
  std::lock_guard lock(user_lock_);
  user_ = std::move(user);
}

std::string Conn::profile() const {
  std::lock_guard lock(profile_lock_);
  return profile_;
}

void Conn::set_profile(std::string profile_id) {
  std::lock_guard lock(profile_lock_);
  profile_ = std::move(profile_id);
}

// exchange swaps and reports the old value in one step, so of two racing callers just one sees
// false and wins.
bool Conn::claim_profile_restore() { return !profile_restored_.exchange(true); }

}  // namespace quorl::engine
