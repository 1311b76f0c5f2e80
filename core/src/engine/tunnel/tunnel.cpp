/*
 * Keeps the one running tunnel in an optional behind a mutex and describes it as JSON. Readers get
 * copies that share ownership of the listener and the upstream, so both stay alive for a reader
 * after the slot moves on.
 */
#include "engine/tunnel/tunnel.hpp"

#include <utility>

namespace quorl::engine::tunnel {

std::optional<Running> Slot::get() const {
  std::lock_guard lock(lock_);
  return running_;
}

std::optional<Running> Slot::put(Running running) {
  std::lock_guard lock(lock_);
  // The old occupant leaves through the return value, so it is destroyed by the caller, after the
  // lock is released.
  return std::exchange(running_, std::move(running));
}

std::optional<Running> Slot::take() {
  std::lock_guard lock(lock_);
  return std::exchange(running_, std::nullopt);
}

std::shared_ptr<net::Upstream> Slot::route() const {
  std::lock_guard lock(lock_);
  return running_ ? running_->upstream : nullptr;
}

json::Value state(const Core& core) {
  auto running = slot(core).get();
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
  return out;
}

}  // namespace quorl::engine::tunnel
