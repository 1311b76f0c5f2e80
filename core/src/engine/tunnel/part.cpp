/*
 * Stops a tunnel, local proxy first and system proxy second, and passes the slot's content on to
 * be described as JSON.
 */
#include "engine/tunnel/part.hpp"

#include <utility>

#include "engine/vpn/system.hpp"

namespace quorl::engine::tunnel {

Status stop(const Core& core, Running running) {
  if (running.listener) running.listener->stop();
  if (running.system) return vpn::restore_system_proxy(core, *running.system);
  return {};
}

Status stop(const Core& core) {
  // Emptying the slot first means that two concurrent stops cannot both get the same tunnel.
  auto running = slot(core).take();
  if (!running) return {};
  return stop(core, std::move(*running));
}

json::Value state(const Core& core) { return quorl::tunnel::state(slot(core).get()); }

}  // namespace quorl::engine::tunnel
