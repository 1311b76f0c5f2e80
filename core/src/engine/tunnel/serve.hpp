#pragma once
// Starting the local proxy of a tunnel.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "engine/tunnel/tunnel.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::engine::tunnel {

// A SOCKS5 and an HTTP listener on 127.0.0.1 at free ports, accepting on the pool below
// `executor` (never on the caller's strand); every connection goes through `upstream`
// under `limits`, and a client has the handshake limit for its request. The binding's error
// is the result.
Result<std::shared_ptr<Listener>> serve(const boost::asio::any_io_executor& executor,
                                        std::shared_ptr<const quorl::proxies::Upstream> upstream, const task::Limits& limits);

}  // namespace quorl::engine::tunnel
