#pragma once
// One admitted /rpc socket: its read loop hands every readable request to the engine's
// channel; replies and events leave through the session's outbox.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/channel.hpp"
#include "watch.hpp"
#include "ws_conn.hpp"

namespace quorl::server {

// What the session tells the connection it runs on: the socket's remote address (for the
// engine's counting of wrong registration words) and, once, that a user signed in; and
// where its refusals go: the client's address for the log, and the watch that counts the
// refusals of sign-ins and of sockets not signed in (watch.hpp), which are never written
// one line each.
struct SessionLink {
  std::string peer;
  std::function<void()> signed_in;
  std::string client;
  std::shared_ptr<Watch> watch;
};

// Serves the socket until it ends; then the channel is let go and the outbox closed.
boost::asio::awaitable<void> run_session(std::shared_ptr<WsConn> conn, std::shared_ptr<engine::Engine> engine,
                                         SessionLink link = {});

}  // namespace quorl::server
