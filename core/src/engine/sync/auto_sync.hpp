#pragma once
// Background sync after a host change. The sync code installs the starter once; until it
// does, a host change starts nothing.
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core.hpp"
#include "engine/types.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::sync {

// Starts the background sync of a profile.
using Starter = std::function<void(std::shared_ptr<Conn> conn, Scope scope)>;

void set_starter(const Core& core, Starter starter);

// After a host change: starts the profile's background sync when the profile is a
// server profile or the user turned automatic sync on. Reads the store; never fails.
void after_host_change(const std::shared_ptr<Conn>& conn, const Scope& scope);

}  // namespace quorl::engine::sync
