#pragma once
// The one awaitable byte stream of the system. Every outbound connection (TCP, TLS,
// WebSocket, VLESS, an SSH channel) is handed around as a DuplexPtr; whoever holds it owns
// the connection, and dropping it closes the connection.
//
// One read and one write may be outstanding at the same time (the two directions are
// independent); two reads or two writes at once are not allowed. Operations run on the
// executor of the coroutine that awaits them.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace quorl::net {

class TcpStream;

class Duplex {
 public:
  virtual ~Duplex() = default;
  // Reads at least one byte into `buffer` (which must not be empty); 0 means the far end
  // has finished sending.
  virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) = 0;
  // Writes every byte of `data` before completing.
  virtual boost::asio::awaitable<Status> write_all(std::string_view data) = 0;
  // Tells the far end that nothing more will be sent; reading goes on.
  virtual boost::asio::awaitable<Status> shutdown_send() = 0;
  // Closes the connection at once; outstanding operations complete with an error.
  virtual void close() = 0;

  // The TCP connection right under this stream when, from now on, its bytes pass through
  // untouched in that direction: nothing held back here, no framing, no encryption. A relay
  // between two such streams moves the bytes inside the kernel instead of through its own
  // buffer. Asked again before each chunk, as a stream may turn plain once its opening has
  // been read. Null (the default) keeps the relay on read_some and write_all.
  virtual TcpStream* plain_reads() { return nullptr; }
  virtual TcpStream* plain_writes() { return nullptr; }
};

using DuplexPtr = std::unique_ptr<Duplex>;

}  // namespace quorl::net
