#pragma once
// Dialling a stored host: the one way the engine reaches a host over SSH.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::ssh {
class Client;
class Progress;
}  // namespace quorl::ssh

namespace quorl::engine {

class Conn;

// A user name and password for one dialling attempt: they stand in for the host's stored
// login (and make it a password login) for that attempt only and are never stored.
struct OneOffLogin {
  std::string username;
  Secret password;
};

// An authenticated SSH connection to a stored host of the channel's current profile:
// "Нужно войти" without a user; the route's errors unchanged, a refused login keeps its
// AuthFailed kind. Stages go to `progress`; success marks the host as used. The store is
// read and written on its own thread; the connect runs under the core's limits.
boost::asio::awaitable<Result<std::shared_ptr<ssh::Client>>> dial(Conn& conn, std::string host_id,
                                                                  ssh::Progress progress,
                                                                  std::optional<OneOffLogin> login = std::nullopt);

}  // namespace quorl::engine
