/*
 * Counts what each address holds under one mutex and hands every count out as an object whose
 * destructor gives it back. A Place starts on the unsigned count, promote() may move it to the
 * signed one, and its destructor lowers whichever it is on; a Turn is counted both per address and
 * in total. Counted objects share ownership of the Shares, which must therefore itself live in a
 * shared_ptr.
 */
#include "shares.hpp"

namespace quorl::server {

// Needs mu_ held; the iterator and references to the entry may be dead afterwards.
void Shares::tidy(std::unordered_map<std::string, Count>::iterator it) {
  if (it->second.empty()) counts_.erase(it);
}

std::unique_ptr<Shares::Place> Shares::enter(const std::string& address, bool exempt, bool proxy) {
  if (exempt) return std::make_unique<Place>(nullptr, std::string());
  std::lock_guard lock(mu_);
  auto& count = counts_[address];
  if (count.unsigned_n >= (proxy ? limits_.proxy_per_address : limits_.unsigned_per_address)) {
    // The lookup above may have just created this entry (with a limit of 0), so a refusal must not
    // leave it behind.
    tidy(counts_.find(address));
    return nullptr;
  }
  ++count.unsigned_n;
  return std::make_unique<Place>(shared_from_this(), address);
}

bool Shares::Place::promote() {
  if (promoted_) return true;
  if (!owner_) {
    promoted_ = true;
    return true;
  }
  std::lock_guard lock(owner_->mu_);
  auto& count = owner_->counts_[address_];
  if (count.signed_n >= owner_->limits_.signed_per_address) return false;
  // This place still holds one unsigned count, so the subtraction cannot wrap.
  --count.unsigned_n;
  ++count.signed_n;
  promoted_ = true;
  return true;
}

Shares::Place::~Place() {
  if (!owner_) return;
  std::lock_guard lock(owner_->mu_);
  auto it = owner_->counts_.find(address_);
  if (it == owner_->counts_.end()) return;
  --(promoted_ ? it->second.signed_n : it->second.unsigned_n);
  owner_->tidy(it);
}

std::unique_ptr<Shares::Turn> Shares::take_turn(const std::string& address) {
  std::lock_guard lock(mu_);
  if (turns_ >= limits_.hashing) return nullptr;
  if (!address.empty()) {
    auto& count = counts_[address];
    if (count.turns >= limits_.hashing_per_address) {
      tidy(counts_.find(address));
      return nullptr;
    }
    ++count.turns;
  }
  ++turns_;
  return std::make_unique<Turn>(shared_from_this(), address);
}

Shares::Turn::~Turn() {
  std::lock_guard lock(owner_->mu_);
  --owner_->turns_;
  // An exempt turn was counted only in the total.
  if (address_.empty()) return;
  auto it = owner_->counts_.find(address_);
  if (it == owner_->counts_.end()) return;
  --it->second.turns;
  owner_->tidy(it);
}

std::pair<std::size_t, std::size_t> Shares::held(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = counts_.find(address);
  if (it == counts_.end()) return {0, 0};
  return {it->second.unsigned_n, it->second.signed_n};
}

}  // namespace quorl::server
