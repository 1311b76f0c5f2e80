#pragma once
// The sync's part of the core: what a sync runs with (the core's store, store thread and
// HTTP settings), and the background sync after a host change. By default that runs the
// vault sync on the loop the channels run on (installed by make_channel); tests may
// install a starter of their own.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/core.hpp"
#include "engine/types.hpp"
#include "sync/client.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::sync {

// The core's store, its store thread and its HTTP settings; holds the core.
quorl::sync::Context context(std::shared_ptr<Core> core);

// Starts the background sync of a profile: a pull, then a push. The pull leaves out the
// hosts this device deleted since its last push, so a deletion is not undone by the
// vault's copy, while the hosts other devices pushed still come in before the push
// replaces the vault.
using Starter = std::function<void(std::shared_ptr<Conn> conn, Scope scope)>;

void set_starter(const Core& core, Starter starter);
// The clock the syncs compare with the server's and with the vault's times; set once
// before the core serves (tests hand in one that is off). None is the system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void set_clock(const Core& core, Clock clock);
// The loop that the default starter runs its sync on.
void set_loop(const Core& core, boost::asio::any_io_executor loop);

// Runs `work` (a pull, a push or both of the profile `scope`) in the profile's turn: after
// every sync of that profile that came before it has ended, automatic ones included. Two
// syncs of one profile never overlap: one that read the vault before another pushed would
// bring back what that one removed.
boost::asio::awaitable<Result<json::Value>> in_turn(std::shared_ptr<Core> core, Scope scope,
                                                    std::function<boost::asio::awaitable<Result<json::Value>>()> work);

// After a host change: starts the profile's background sync when the profile is a
// server profile or the user turned automatic sync on (sync::follows_host_changes).
// Nobody waits for the sync and its result is dropped. It takes the profile's turn; while
// one such sync waits for it, later changes merge into that one.
void after_host_change(const std::shared_ptr<Conn>& conn, const Scope& scope);

}  // namespace quorl::engine::sync
