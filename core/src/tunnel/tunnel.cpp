/*
 * Holds the running tunnel behind a mutex and renders a copy of it as JSON. Callers work on what
 * Slot hands out, so reading a listener's error in state() happens without the slot's lock.
 */
#include "tunnel/tunnel.hpp"

#include <utility>

namespace quorl::tunnel {

std::optional<Running> Slot::get() const {
  std::lock_guard lock(lock_);
  return running_;
}

std::optional<Running> Slot::put(Running running) {
  std::lock_guard lock(lock_);
  // The former occupant moves into the return value, so its listener is never destroyed under the
  // lock.
  return std::exchange(running_, std::move(running));
}

std::optional<Running> Slot::take() {
  std::lock_guard lock(lock_);
  return std::exchange(running_, std::nullopt);
}

std::shared_ptr<const quorl::proxies::Upstream> Slot::route() const {
  std::lock_guard lock(lock_);
  // The returned pointer shares ownership: the upstream outlives a later take().
  return running_ ? running_->upstream : nullptr;
}

json::Value state(const std::optional<Running>& running) {
  if (!running) return nullptr;
  json::Object out;
  out["httpPort"] = running->http_port;
  out["port"] = running->port;
  out["ruleId"] = running->rule_id;
  out["server"] = running->server;
  if (running->system) {
    out["system"] = *running->system;
  } else {
    out["system"] = nullptr;
  }
  // A tunnel whose listener gave up must not look like one that serves.
  if (running->listener)
    if (auto error = running->listener->error()) out["error"] = *error;
  return out;
}

}  // namespace quorl::tunnel
