#pragma once
// Running one command on its own channel of an open connection.
#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ssh/client.hpp"

namespace quorl::ssh {

inline constexpr std::size_t kExecOutputCap = 1024 * 1024;

// Opens a session channel, sends the exec request, gathers standard output until
// end-of-file or close (blocks are taken whole while fewer than `cap` bytes are held, the
// rest is read and dropped), closes the channel, cuts to `cap` and decodes as UTF-8 with
// U+FFFD for invalid sequences. Standard error and the exit status are ignored.
// Within the connection's exec limit, else "хост не ответил за {} секунд".
boost::asio::awaitable<Result<std::string>> exec(ClientHandle client, std::string command,
                                                 std::size_t cap = kExecOutputCap);

}  // namespace quorl::ssh
