#pragma once
// One accepted /rpc WebSocket as the session sees it: whole messages in, whole text
// messages out. Beast stays behind this header: ws_conn.cpp is the one source that
// instantiates the WebSocket operations, so the session's own sources compile light.
//
// The outgoing side is one queue of whole messages, filled from any thread and emptied by
// one writer on the connection's executor, which gathers everything queued into one socket
// write; each message stays a WebSocket message of its own. The WebSocket layer's own
// frames (pongs, the close) join the same queue, so nothing is ever interleaved.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorl::server {

struct Exchange;

class WsConn {
 public:
  struct Message {
    std::string_view data;  // valid until the next read
    bool text = false;
  };

  // The queue's marks: `full()` turns true when the queued bytes pass `high` and false
  // again once they fall below `low`.
  struct Marks {
    std::size_t high = 0;
    std::size_t low = 0;
  };

  struct Impl;
  explicit WsConn(std::shared_ptr<Impl> impl);
  WsConn(const WsConn&) = delete;
  WsConn& operator=(const WsConn&) = delete;
  ~WsConn();

  // The socket's executor (a strand, or the one thread of the socket's home); every read
  // and write runs on it.
  boost::asio::any_io_executor executor() const;
  // The next whole message; none once the socket has ended or failed. A large read buffer
  // is given back before the next message is awaited.
  boost::asio::awaitable<std::optional<Message>> read();

  // Sets the marks and what runs (on the strand, outside any lock) whenever a write has
  // finished or the queue has ended; before the first send.
  void pace(Marks marks, std::function<void()> written);
  // Queues one whole text message; any thread. False (and nothing queued) once the output
  // has ended: the socket failed, the close went out, or close_output was called.
  bool send(std::string text);
  // The same for a message nobody waits for (the answer to a keystroke): it goes out with
  // the next message queued after it, or on its own within a few milliseconds.
  bool send_held(std::string text);
  // Text that stays where it is while it is written (see send_around).
  struct Kept {
    virtual ~Kept() = default;
    virtual std::string_view text() const = 0;
  };
  // One whole text message made of `before`, the kept text and `after`: a long reply already
  // written elsewhere goes out from where it is, gathered with its ends, instead of being
  // copied into a message of its own.
  bool send_around(std::string before, std::unique_ptr<const Kept> middle, std::string after);
  // Bytes queued and not yet written (the message being written counts until it is).
  std::size_t queued() const;
  // Between passing the high mark and falling below the low one.
  bool full() const;
  // Ends the output: what is queued is dropped, later sends are refused.
  void close_output();

 private:
  bool send(std::string text, bool held);

  std::shared_ptr<Impl> impl_;
};

// The time limits of one socket: the handshake's, and the silence after which a peer is
// taken for dead (a ping goes out when half of it has passed; a live browser answers it).
struct Liveness {
  std::chrono::milliseconds handshake{15'000};
  std::chrono::milliseconds idle{60'000};
};

// Completes the WebSocket upgrade of an admitted request on `socket`, the request's own
// connection taken from its HTTP stream (it may have moved to another executor since:
// every read and write of the WebSocket runs on the socket's executor). Messages above
// `max_message` end the socket. None when the handshake failed. The request is only read,
// by the executor this runs on, while its HTTP connection waits.
boost::asio::awaitable<std::shared_ptr<WsConn>> accept_websocket(Exchange& ex, boost::asio::ip::tcp::socket socket,
                                                                 std::size_t max_message, Liveness liveness = {});

}  // namespace quorl::server
