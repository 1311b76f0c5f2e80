#pragma once
// The time limits of an outbound connection through an upstream, in one record that tests
// may shorten.
#include <chrono>

namespace quorl::proxy {

struct Limits {
  // Resolving the proxy's or server's name and the TCP connection to one of its addresses.
  std::chrono::milliseconds dial{std::chrono::seconds(20)};
  // Everything after the TCP connection until the stream is handed over: the TLS
  // handshake, the WebSocket upgrade, the SOCKS5 or CONNECT exchange, the VLESS request.
  // A peer that stalls there must not hold a dial for ever.
  std::chrono::milliseconds handshake{std::chrono::seconds(20)};
};

}  // namespace quorl::proxy
