#pragma once
// The outgoing side of one /rpc session: one unbounded queue of whole frames and the one
// writer that empties it, in the order frames reach it. Replies and pushed events both
// leave through it.
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "engine/channel.hpp"
#include "ws_conn.hpp"

namespace quorl::server {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(std::shared_ptr<WsConn> conn);

  // Starts the writer on the connection's strand.
  void start();
  // Puts one whole frame on the queue; from any thread. Dropped once the queue is closed.
  void push(std::string frame);
  // The sink for the channel's events: each is written in its declared key order and
  // queued like a reply. It holds the outbox weakly, so events after the end go nowhere.
  engine::EventSink event_sink();
  // Drops what is queued and lets the writer end; on the connection's strand only.
  void close();

 private:
  boost::asio::awaitable<void> write_loop();

  std::shared_ptr<WsConn> conn_;
  boost::asio::steady_timer wake_;
  std::deque<std::string> out_;  // touched on the connection's strand only
  bool closed_ = false;
};

}  // namespace quorl::server
