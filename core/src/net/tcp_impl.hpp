#pragma once
// Inside net/ only: the Asio socket a TcpStream wraps.
#include <boost/asio/ip/tcp.hpp>

#include "net/tcp.hpp"

namespace quorl::net {

struct TcpStream::Impl {
  explicit Impl(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  boost::asio::ip::tcp::socket socket;
};

}  // namespace quorl::net
