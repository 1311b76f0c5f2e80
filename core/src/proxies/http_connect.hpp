#pragma once
// The client side of an HTTP proxy's CONNECT method.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "proxies/target.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::proxies {

// "CONNECT host:port HTTP/1.1", the same Host, a Basic Proxy-Authorization when
// `username` is not empty, "Proxy-Connection: keep-alive" and the empty line. A target
// holding a carriage return, line feed or NUL is refused ("Адрес цели содержит перевод
// строки или нулевой байт"): it would end the request line and smuggle headers in.
Result<std::string> connect_request(const Target& target, std::uint16_t port, std::string_view username,
                                    const Secret& password);

// Sends the request, reads the answer head and hands back the stream (with any bytes that
// came behind the head read first). A status starting with 2 succeeds; 407 fails with
// "Прокси требует логин и пароль", anything else with "Прокси отказал: «{status line}»".
// Takes the stream over and closes it on any failure.
boost::asio::awaitable<Result<net::DuplexPtr>> http_connect(net::DuplexPtr stream, std::string username,
                                                            Secret password, Target target, std::uint16_t port);

}  // namespace quorl::proxies
