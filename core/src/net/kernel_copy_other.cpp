/*
 * Declines before touching either socket, so the caller always copies instead.
 */
#include "net/kernel_copy.hpp"

namespace quorl::net {

boost::asio::awaitable<std::optional<Status>> kernel_copy(TcpStream&, TcpStream&, std::atomic<std::uint64_t>*) {
  co_return std::nullopt;
}

}  // namespace quorl::net
