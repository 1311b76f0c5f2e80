#pragma once
// The tunnel's part of the core: the slot of the one tunnel that runs, and stopping it.
#include "engine/core.hpp"
#include "json/json.hpp"
#include "tunnel/tunnel.hpp"
#include "util/error.hpp"

namespace quorl::engine::tunnel {

using quorl::tunnel::Listener;
using quorl::tunnel::Running;
using quorl::tunnel::Slot;

inline Slot& slot(const Core& core) { return core.part<Slot>(); }

// Stops a tunnel that left the slot: its listener closes, and a service whose system proxy
// it pointed at itself gets that SOCKS entry turned off again (a blocking tool run); the
// tool's error is the result, the tunnel is stopped in any case.
Status stop(const Core& core, Running running);
// Takes the running tunnel out of the slot and stops it; nothing to do without one.
Status stop(const Core& core);

// The running tunnel as the front end sees it (quorl::tunnel::state).
json::Value state(const Core& core);

}  // namespace quorl::engine::tunnel
