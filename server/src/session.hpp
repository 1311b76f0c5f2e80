#pragma once
// One admitted /rpc socket: its read loop hands every readable request to the engine's
// channel; replies and events leave through the session's outbox.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/channel.hpp"
#include "ws_conn.hpp"

namespace quorl::server {

// Serves the socket until it ends; then the channel is let go and the outbox closed.
boost::asio::awaitable<void> run_session(std::shared_ptr<WsConn> conn, std::shared_ptr<engine::Engine> engine);

}  // namespace quorl::server
