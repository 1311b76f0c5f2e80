/*
 * Holds one starter per Core and, after a host change, decides from the store whether to call it.
 */
#include "engine/sync/auto_sync.hpp"

#include <utility>

#include "engine/conn.hpp"
#include "store/store.hpp"

namespace quorl::engine::sync {

namespace {

// The Core's part: the installed starter.
class StarterSlot {
 public:
  void set(Starter starter) {
    std::lock_guard lock(lock_);
    starter_ = std::move(starter);
  }
  // Returns a copy, so the starter runs with the lock released and may itself install another.
  Starter get() const {
    std::lock_guard lock(lock_);
    return starter_;
  }

 private:
  mutable std::mutex lock_;
  Starter starter_;
};

}  // namespace

void set_starter(const Core& core, Starter starter) { core.part<StarterSlot>().set(std::move(starter)); }

void after_host_change(const std::shared_ptr<Conn>& conn, const Scope& scope) {
  store::Store& store = conn->core().store();
  auto profile = store.profiles().get(scope.user_id, scope.profile_id);
  const bool server_profile = profile && profile->kind == model::ProfileKind::Server;
  // A failed profile read counts as not a server profile; then a failed, unset or other value than
  // "1" starts nothing.
  if (!server_profile) {
    auto on = store.state().get(scope.user_id, "sync_auto");
    if (!on || !*on || **on != "1") return;
  }
  if (auto start = conn->core().part<StarterSlot>().get()) start(conn, scope);
}

}  // namespace quorl::engine::sync
