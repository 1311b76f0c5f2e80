#pragma once
// The engine behind the channel boundary, for callers that already hold a Core or a Conn
// (open_engine builds the Core itself).
#include <memory>

#include "engine/channel.hpp"
#include "engine/core.hpp"

namespace quorl::engine {

class Conn;
class MethodTable;

std::shared_ptr<Engine> make_engine(std::shared_ptr<Core> core, boost::asio::io_context& io);

// A channel over an existing connection. Requests run as tasks on `io`, each answered
// exactly once. `table` replaces the table of every method (tests); null uses methods().
std::shared_ptr<Channel> make_channel(std::shared_ptr<Conn> conn, boost::asio::io_context& io,
                                      const MethodTable* table = nullptr);

}  // namespace quorl::engine
