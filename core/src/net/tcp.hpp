#pragma once
// TCP as a Duplex, and the direct connect that tries each resolved address in turn.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/duplex.hpp"

namespace quorl::net {

class TcpStream final : public Duplex {
 public:
  struct Impl;
  explicit TcpStream(std::unique_ptr<Impl> impl);
  ~TcpStream() override;

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override;
  boost::asio::awaitable<Status> write_all(std::string_view data) override;
  boost::asio::awaitable<Status> shutdown_send() override;
  void close() override;
  TcpStream* plain_reads() override { return this; }
  TcpStream* plain_writes() override { return this; }
  Impl& impl() { return *impl_; }

  // Gives up the socket: the caller owns the returned descriptor (still connected, in
  // blocking mode) and this stream is closed. -1 when it was already closed.
  int release_fd();

 private:
  std::unique_ptr<Impl> impl_;
};

// Resolves `host` with the system resolver and connects to the addresses one after
// another in the order returned, keeping the first that answers, all within `limit`.
// TCP no-delay is set on the connected socket (a failure to set it is only logged).
// None when the limit passed first: the attempt is cancelled and its socket closed (a
// lookup still running in the system resolver is left to finish on its own; its answer
// is dropped). Otherwise the stream, or the last address's failure, or the resolver's
// when the name gives no address.
boost::asio::awaitable<std::optional<Result<std::unique_ptr<TcpStream>>>> connect_tcp(std::string host,
                                                                                     std::uint16_t port,
                                                                                     std::chrono::milliseconds limit);

}  // namespace quorl::net
