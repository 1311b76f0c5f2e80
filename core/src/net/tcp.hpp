#pragma once
// TCP as a Duplex, and the direct connect that tries each resolved address in turn.
#include <cstdint>
#include <memory>
#include <string>

#include "net/duplex.hpp"

namespace quorl::relay {

class TcpStream final : public Duplex {
 public:
  struct Impl;
  explicit TcpStream(std::unique_ptr<Impl> impl);
  ~TcpStream() override;

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override;
  boost::asio::awaitable<Status> write_all(std::string_view data) override;
  boost::asio::awaitable<Status> shutdown_send() override;
  void close() override;

  // Gives up the socket: the caller owns the returned descriptor (still connected, in
  // blocking mode) and this stream is closed. -1 when it was already closed.
  int release_fd();

 private:
  std::unique_ptr<Impl> impl_;
};

// Resolves `host` with the system resolver and connects to the addresses one after
// another in the order returned, keeping the first that answers. TCP no-delay is set on
// the connected socket (a failure to set it is only logged). The error is the last
// address's failure, or the resolver's when the name gives no address. No time limit:
// callers put their own around it.
boost::asio::awaitable<Result<std::unique_ptr<TcpStream>>> connect_tcp(std::string host, std::uint16_t port);

}  // namespace quorl::relay
