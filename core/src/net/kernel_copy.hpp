#pragma once
// Inside net/ only: one direction of a relay between two TCP sockets with the bytes moved
// by the kernel (through a pipe, never into our memory). Linux has it; elsewhere it is
// never available and the relay copies through its buffer.
#include <atomic>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/tcp.hpp"
#include "util/error.hpp"

namespace quorl::net {

// Moves bytes from `from` to `to` until `from` ends (nothing; the end is not passed on)
// or a read or write fails (its error). None when the kernel cannot do it for these
// sockets and nothing has been taken from `from` yet: the caller copies instead. `bytes`
// grows by every chunk once it is written.
boost::asio::awaitable<std::optional<Status>> kernel_copy(TcpStream& from, TcpStream& to,
                                                          std::atomic<std::uint64_t>* bytes);

}  // namespace quorl::net
