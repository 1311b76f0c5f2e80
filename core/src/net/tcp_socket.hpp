#pragma once
// Wrapping an Asio TCP socket that someone else connected or accepted.
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "net/tcp.hpp"

namespace quorl::net {

std::unique_ptr<TcpStream> make_tcp_stream(boost::asio::ip::tcp::socket socket);

}  // namespace quorl::net
