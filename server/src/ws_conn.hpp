#pragma once
// One accepted /rpc WebSocket as the session sees it: whole messages in, whole text
// messages out. Beast stays behind this header: ws_conn.cpp is the one source that
// instantiates the WebSocket operations, so the session's own sources compile light.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorl::server {

struct Exchange;

class WsConn {
 public:
  struct Message {
    std::string_view data;  // valid until the next read
    bool text = false;
  };

  struct Impl;
  explicit WsConn(std::unique_ptr<Impl> impl);
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;
  ~WsConn();

  // The connection's strand; every read and write runs on it.
  boost::asio::any_io_executor executor() const;
  // The next whole message; none once the socket has ended or failed.
  boost::asio::awaitable<std::optional<Message>> read();
  // One whole text message; false once the socket has failed. One read and one write may
  // be under way at the same time, never two of either.
  boost::asio::awaitable<bool> write(std::string_view text);

 private:
  std::unique_ptr<Impl> impl_;
};

// The time limits of one socket: the handshake's, and the silence after which a peer is
// taken for dead (a ping goes out when half of it has passed; a live browser answers it).
struct Liveness {
  std::chrono::milliseconds handshake{15'000};
  std::chrono::milliseconds idle{60'000};
};

// Completes the WebSocket upgrade of an admitted request; messages above `max_message`
// end the socket. None when the handshake failed.
boost::asio::awaitable<std::shared_ptr<WsConn>> accept_websocket(Exchange& ex, std::size_t max_message,
                                                                 Liveness liveness = {});

}  // namespace quorl::server
