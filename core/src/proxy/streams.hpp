#pragma once
// The byte streams the proxy code builds on. They live in the network area; `net::` names
// them here so the code reads the same whatever that area's namespace is called.
#include "net/duplex.hpp"
#include "net/tcp.hpp"

namespace quorl::proxy {
namespace net = ::quorl::relay;
}  // namespace quorl::proxy
