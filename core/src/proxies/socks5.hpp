#pragma once
// The client side of SOCKS5 (RFC 1928) with username/password login (RFC 1929).
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "proxies/target.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::proxies {

// The text of a reply code other than 0 (success).
std::string socks5_reply_text(std::uint8_t code);

// Greets the proxy (offering a login only when `username` is not empty), logs in when the
// proxy asks, asks for a CONNECT to `target`:`port` and reads the bound address. Hands
// back the stream, whose next bytes are the target's. Takes the stream over and closes it
// on any failure.
boost::asio::awaitable<Result<net::DuplexPtr>> socks5_handshake(net::DuplexPtr stream, std::string username,
                                                                Secret password, Target target, std::uint16_t port);

}  // namespace quorl::proxies
